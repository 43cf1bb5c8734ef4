/*
 * Holds the process-wide observer pointer, which is never null, so events can be reported without
 * a check.
 */
#include "transfer/RunObserver.h"

#include <atomic>

namespace {
RunObserver g_silentObserver;
std::atomic<RunObserver*> g_observer{&g_silentObserver};
} // namespace

RunObserver& runObserver()
{
    return *g_observer.load(std::memory_order_acquire);
}

void setRunObserver(RunObserver* observer)
{
    // Pairs with the acquire load in runObserver(), so the worker thread sees the observer's
    // earlier setup.
    g_observer.store(observer ? observer : &g_silentObserver, std::memory_order_release);
}
