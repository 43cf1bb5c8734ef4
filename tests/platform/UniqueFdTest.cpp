/*
 * Checks on real pipe ends that a descriptor has one owner, which closes it on destruction, reset
 * or being assigned over, and that release and moves leave the source holding -1.
 */
#include "platform/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// F_GETFD fails on a closed descriptor. The kernel reuses numbers, so ask before anything else
// opens a file.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a fresh pipe; the test closes what it keeps.
std::pair<int, int> pipeEnds()
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {fds[0], fds[1]};
}

TEST(UniqueFd, ClosesItsDescriptorOnceWhenItGoes)
{
    const auto [a, b] = pipeEnds();
    {
        const vlx::UniqueFd owner(a);
        EXPECT_EQ(owner.get(), a);
        EXPECT_TRUE(owner.valid());
    }
    EXPECT_FALSE(isOpen(a));
    ::close(b);
    EXPECT_FALSE(vlx::UniqueFd().valid());
}

TEST(UniqueFd, ReleaseHandsTheDescriptorOnAndResetTakesAnother)
{
    const auto [a, b] = pipeEnds();
    vlx::UniqueFd owner(a);
    EXPECT_EQ(owner.release(), a);
    EXPECT_EQ(owner.get(), -1);
    owner.reset(b);
    EXPECT_TRUE(isOpen(a)) << "a released descriptor is the caller's";
    // Taking the descriptor it already holds keeps it open.
    owner.reset(b);
    EXPECT_TRUE(isOpen(b));
    owner.reset();
    EXPECT_FALSE(isOpen(b));
    EXPECT_FALSE(owner.valid());
    ::close(a);
}

TEST(UniqueFd, MovingPassesOwnershipAndClosesWhatTheTargetHeld)
{
    // Neither end needs a close here: the move assignment closes b, and third closes a when it
    // goes.
    const auto [a, b] = pipeEnds();
    vlx::UniqueFd first(a);
    vlx::UniqueFd second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_EQ(second.get(), a);

    vlx::UniqueFd third(b);
    third = std::move(second);
    EXPECT_FALSE(isOpen(b));
    EXPECT_EQ(third.get(), a);

    // Closing the held descriptor before taking the source's would lose a here, as both are one
    // object.
    auto& same = third;
    third = std::move(same);
    EXPECT_TRUE(isOpen(a)) << "moving onto itself keeps the descriptor";
    EXPECT_EQ(third.get(), a);
}

} // namespace
