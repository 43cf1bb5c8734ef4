#include "platform/WakeEvent.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <thread>

namespace {

bool readableNow(const vlx::WakeEvent& event)
{
    pollfd p{event.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST(WakeEvent, ReadableFromTheFirstWakeUntilDrained)
{
    const vlx::WakeEvent event;
    ASSERT_TRUE(event.ok());
    EXPECT_FALSE(readableNow(event));
    event.wake();
    event.wake();
    EXPECT_TRUE(readableNow(event));
    event.drain();
    EXPECT_FALSE(readableNow(event)) << "one drain takes every wake";
    event.drain();   // with nothing to take it does not block
    EXPECT_FALSE(readableNow(event));
}

TEST(WakeEvent, WakesAPollInAnotherThread)
{
    const vlx::WakeEvent event;
    std::thread waker([&] { event.wake(); });
    pollfd p{event.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, -1), 1);
    waker.join();
}

} // namespace
