// The alarm command run for real: tiny scripts written here stand in for a tower light.
#include "platform/Clock.h"
#include "station/AlarmCommand.h"
#include "tests/common/SaidLines.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class AlarmCommandTest : public ::testing::Test {
protected:
    std::string script(const std::string& name, const std::string& body)
    {
        const auto path = m_dir.path() / name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    testsupport::ScratchFolder m_dir{"vlx-alarm-command"};
    testsupport::SaidLines m_said;
};

} // namespace

// The slot and the code come after the fixed arguments, each as one argument, as they stand:
// no shell reads them, so `;` and `$(...)` do nothing.
TEST_F(AlarmCommandTest, GetsItsArgumentsThenTheSlotAndTheCodeLiterally)
{
    const std::string tower = script("tower.sh", "for a in \"$@\"; do echo \"arg[$a]\"; done\necho done >&2\n");
    {
        AlarmCommandRunner runner({tower, {"--red", ";touch pwned", "$(touch pwned)"}}, "", m_said.sink());
        ASSERT_TRUE(runner.run(3, "not-confirmed"));
        ASSERT_TRUE(m_said.waitFor("alarm-command: done")) << m_said.all();
    }
    EXPECT_EQ(m_said.all(), "alarm-command: arg[--red]\nalarm-command: arg[;touch pwned]\n"
                            "alarm-command: arg[$(touch pwned)]\nalarm-command: arg[3]\n"
                            "alarm-command: arg[not-confirmed]\nalarm-command: done\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "pwned"));
}

// A command that hangs is killed, with its own children, once the clock passes the bound, and
// not before; a second alarm meanwhile gets a run of its own.
TEST_F(AlarmCommandTest, AHangingCommandIsKilledAtTheBound)
{
    vlx::ManualClock clock;
    vlx::ScopedClock use(clock);
    const std::string pidFile = (m_dir.path() / "child.pid").string();
    const std::string hang = script("hang.sh", "if [ \"$1\" = 1 ]; then sleep 600 & echo $! > " + pidFile +
                                                   "; echo started; wait; fi\necho \"quick $1\"\n");
    AlarmCommandRunner runner({hang, {}}, "", m_said.sink(), 10'000);
    ASSERT_TRUE(runner.run(1, "no-result"));
    ASSERT_TRUE(m_said.waitFor("alarm-command: started")) << m_said.all();
    clock.advance(9'999);
    // The second command's line comes after the runner looked at the first at the new time.
    ASSERT_TRUE(runner.run(2, "no-result"));
    ASSERT_TRUE(m_said.waitFor("alarm-command: quick 2")) << m_said.all();
    EXPECT_EQ(m_said.countWith("was stopped"), 0) << m_said.all();
    clock.advance(1);
    ASSERT_TRUE(m_said.waitFor("alarm-command: " + hang + " ran longer than 10 s and was stopped")) << m_said.all();
    // Its child went with it (a child left to init may stay a zombie for a moment).
    std::string pid;
    std::ifstream(pidFile) >> pid;
    ASSERT_FALSE(pid.empty());
    const auto running = [&] {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string self, name, state;
        return static_cast<bool>(stat >> self >> name >> state) && state != "Z";
    };
    for (int i = 0; i < 2000 && running(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(running()) << "the hung command's child " << pid << " still runs";
}

TEST_F(AlarmCommandTest, AProgramThatCannotStartOrFailsIsNamedInANotice)
{
    {
        AlarmCommandRunner missing({(m_dir.path() / "no-such-light").string(), {}}, "", m_said.sink());
        EXPECT_FALSE(missing.run(1, "removed"));
        AlarmCommandRunner notOnPath({"vlx-no-such-tower-light", {}}, "", m_said.sink());
        EXPECT_FALSE(notOnPath.run(1, "removed"));
        AlarmCommandRunner failing({script("fail.sh", "exit 3\n"), {}}, "", m_said.sink());
        EXPECT_TRUE(failing.run(1, "removed"));
        ASSERT_TRUE(m_said.waitFor("ended with exit status 3")) << m_said.all();
    }
    EXPECT_EQ(1, m_said.countWith("alarm-command: cannot start " + (m_dir.path() / "no-such-light").string() +
                               ": No such file or directory"))
        << m_said.all();
    EXPECT_EQ(1, m_said.countWith("alarm-command: cannot start vlx-no-such-tower-light: not found on PATH")) << m_said.all();
    EXPECT_EQ(1, m_said.countWith("alarm-command: " + (m_dir.path() / "fail.sh").string() + " ended with exit status 3"))
        << m_said.all();
}
