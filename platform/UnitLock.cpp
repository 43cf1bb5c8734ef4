/*
 * Gives the whole process one lock provider, switched through an atomic pointer; while that is
 * null, the file locks serve.
 */
#include "platform/UnitLock.h"

#include "platform/FileUnitLocks.h"

#include <atomic>

namespace vlx {
namespace {
std::atomic<UnitLocks*> g_override{nullptr};
} // namespace

UnitLocks& unitLocks()
{
    static FileUnitLocks fileLocks;
    UnitLocks* o = g_override.load();
    return o ? *o : fileLocks;
}

void setUnitLocks(UnitLocks* locks) { g_override.store(locks); }

} // namespace vlx
