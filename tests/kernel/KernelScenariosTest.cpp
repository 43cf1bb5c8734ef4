// Update runs on the real USB stack: inside the kernel test bed the virtual units are USB
// gadgets, the kernel's cdc-acm driver gives vlx730-update real ttyACM devices (numbered in
// bind order, hung up on disconnect) and systemd-udevd applies the project's udev rule.
// These tests only make sense in that guest; scripts/kernel-bed.sh runs them there.
#include "app/StringTable.h"
#include "app/TextFill.h"
#include "platform/Text.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

std::string text(int id) { return vlx::toUtf8(LoadString(id)); }

struct ProcessRun : testsupport::CommandResult {
    picojson::object json;
    double number(const std::string& key) const
    {
        auto it = json.find(key);
        return it != json.end() && it->second.is<double>() ? it->second.get<double>() : -99999;
    }
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        auto it = json.find("boxes");
        if (it != json.end() && it->second.is<picojson::array>())
            for (const auto& e : it->second.get<picojson::array>()) out.push_back(e.is<std::string>() ? e.get<std::string>() : "?");
        return out;
    }
};

// Runs a command line, prints it with its time, and reads vlx730-update's JSON summary.
ProcessRun runShell(const std::string& command)
{
    ProcessRun r;
    static_cast<testsupport::CommandResult&>(r) = testsupport::runCommand(command);
    r.json = testsupport::lastJsonLine(r.output);
    std::printf("[ scenario ] %s\n[  figures ] %.1f s, exit %d\n", command.c_str(), r.seconds, r.exitStatus);
    return r;
}

class KernelBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        // 40 blocks of a pattern that no two blocks share.
        std::string image(40 * 4096 - 123, '\0');
        uint32_t x = 0x2468ACE1;
        for (auto& b : image) {
            x = x * 1103515245u + 12345u;
            b = static_cast<char>(x >> 16);
        }
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << image;
    }
    fs::path path(const std::string& name) const { return m_dir / name; }

    // vlx730-sim --gadget SIM_ARGS -- COMMAND, with the frame log and the image check on.
    std::string simulate(const std::string& simArgs, const std::string& command) const
    {
        std::ostringstream cmd;
        cmd << VLX730_SIM_PATH << " --gadget --version 0.90 --version-after 1.00 --frame-log " << path("frames.log")
            << " " << simArgs << " -- " << command;
        return cmd.str();
    }
    // vlx730-update on the test package, answering No to every question.
    std::string update(const std::string& extra = "") const
    {
        return std::string(VLX730_UPDATE_PATH) + " --package " + m_dir.string() + " --json " + extra + " </dev/null";
    }

    testsupport::ScratchFolder m_scratch{"vlx-kernel"};
    const fs::path m_dir = m_scratch.path();
};

// The confirmed update with its settings check, and the unit's image compared byte for byte.
TEST_F(KernelBed, ConfirmedUpdateWithSettingsCheck)
{
    const ProcessRun r = runShell(simulate("--restart-down 3000 --expect-image " + path("firm.bin").string() +
                                        " --setting RNSRV.HTTPINT=60 --setting RCURP.ENABLE=1 --setting RCURP.ROUTE=1"
                                        " --setting RWARP.ENABLE=0",
                                    update()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.number("serial"), 0x00012AB3);
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::FtpHttpAdvisory)});
    EXPECT_NE(readFile(path("frames.log")).find(" command "), std::string::npos) << "the settings check ran";
}

// The unit stays off USB for 15 s after its restart; the read-back waits for it.
TEST_F(KernelBed, UnitAwayFifteenSecondsAfterRestart)
{
    const ProcessRun r = runShell(simulate("--restart-down 15000", update()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::UpdateSucceeded)});
}

// A foreign CDC-ACM device plugs in while the unit restarts and takes the freed ttyACM numbers:
// the unit comes back under other numbers, the update is confirmed, and the foreign device
// receives nothing.
TEST_F(KernelBed, ForeignDeviceTakesTheOldNumbersDuringRestart)
{
    // After the run, while the gadgets still exist: which device each ttyACM belongs to.
    const std::string listTtys =
        "for t in /sys/class/tty/ttyACM*; do d=$(readlink -f $t/device/..); "
        "echo \"${t##*/} $(cat $d/idVendor):$(cat $d/idProduct) $(cat $t/device/bInterfaceNumber)\"; done > " +
        path("ttys.txt").string();
    const ProcessRun r = runShell(simulate("--restart-down 4000 --foreign-on-restart --foreign-log " + path("foreign.bin").string(),
                                    "sh -c '" + update() + "; rc=$?; " + listTtys + "; exit $rc'"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.number("port"), 1);
    EXPECT_TRUE(fs::exists(path("foreign.bin")));
    EXPECT_EQ(fs::file_size(path("foreign.bin")), 0u) << "the foreign device received bytes";
    const std::string ttys = readFile(path("ttys.txt"));
    std::printf("%s", ttys.c_str());
    EXPECT_NE(ttys.find("ttyACM0 0403:6001"), std::string::npos) << "the foreign device took the unit's old number";
    EXPECT_EQ(ttys.find("ttyACM0 2e4b:0501"), std::string::npos);
}

// The unit is pulled out for good in the middle of the transfer: a final code, no hang.
TEST_F(KernelBed, UnitPulledOutMidTransfer)
{
    const ProcessRun r = runShell(simulate("--unplug-after-block 10", update()));
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    const double status = r.number("status");
    EXPECT_TRUE(status == -1 || status == -10 || status == -11) << status;
    EXPECT_LT(r.seconds, 60) << "the run ended without waiting for the unit to come back";
}

// Two units: refused, and neither receives a byte.
TEST_F(KernelBed, TwoUnitsAreRefused)
{
    const ProcessRun r = runShell(simulate("--add-unit 00012AB4", update()));
    EXPECT_EQ(r.exitStatus, 2) << r.output;
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::SeveralUnits)});
    EXPECT_EQ(readFile(path("frames.log")), "");
}

// A second run started while the first is in its pause after the transfer (port closed) is
// refused: the unit receives exactly one run's requests.
TEST_F(KernelBed, SecondRunDuringThePauseIsRefused)
{
    const ProcessRun r = runShell(simulate("--restart-down 2000", std::string("sh ") + VLX730_KERNEL_TEST_DIR + "/second_run_in_pause.sh " +
                                                               VLX730_UPDATE_PATH + " " + m_dir.string() + " " + m_dir.string()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::string status = readFile(path("status.txt"));
    EXPECT_NE(status.find("first 0"), std::string::npos) << status;
    EXPECT_NE(status.find("second 2"), std::string::npos) << status << readFile(path("second.txt"));
    EXPECT_NE(readFile(path("second.txt")).find(text(StringId::UnitBusy)), std::string::npos);

    // The unit received one run's requests.
    const testsupport::RequestCounts requests(readFile(path("frames.log")));
    EXPECT_EQ(requests.waits, 1);
    EXPECT_EQ(requests.blocks, 40);
    EXPECT_EQ(requests.restarts, 1);
}

// The project's udev rule, applied by the guest's systemd-udevd to a plugged-in unit.
TEST_F(KernelBed, UdevRuleAppliesToTheUnitsTtys)
{
    const std::string probe = "sh -c 'udevadm settle; for t in /dev/ttyACM0 /dev/ttyACM1; do udevadm info -q property $t; "
                              "udevadm info -q all $t | grep -i tags; done; ls /dev/serial/by-id/'";
    const ProcessRun r = runShell(simulate("", probe));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    size_t ignores = 0;
    for (size_t at = 0; (at = r.output.find("ID_MM_DEVICE_IGNORE=1", at)) != std::string::npos; ++at) ++ignores;
    EXPECT_EQ(ignores, 2u) << r.output;
    EXPECT_NE(r.output.find("uaccess"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("00012AB3-if00"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("00012AB3-if02"), std::string::npos) << r.output;
}

} // namespace

namespace {

// A station on the real USB stack: the kernel's uevents wake it. Two units plugged in one
// after another (dummy_hcd has two UDCs): the first is confirmed, the second rejects a
// block. The quiet time that ends a unit's turn outlasts the run's own pauses (5 s after the
// transfer, 10 s after the restart).
TEST_F(KernelBed, StationTakesUnitsInTurn)
{
    const std::string history = path("history.db").string();
    const ProcessRun r = runShell(simulate("--restart-down 3000 --add-unit 00012AB4 --fail-block 00012AB4:1 --in-turn "
                                           "--in-turn-quiet 15000 --interrupt-when-done",
                                           update("--station --history " + history)));
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_NE(r.output.find("unit 00012AB3: confirmed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unit 00012AB4: not-confirmed (status -12)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Station summary"), std::string::npos) << r.output;

    const ProcessRun records = runShell(std::string(VLX730_UPDATE_PATH) + " history --history " + history);
    EXPECT_NE(records.output.find("00012AB3  port"), std::string::npos) << records.output;
    EXPECT_NE(records.output.find("status -12"), std::string::npos) << records.output;
}

} // namespace

namespace {

// A user who may not open the unit's ttys: udev leaves them root:dialout 0660, and with
// nobody at the machine's seat the rule's uaccess tag grants no one. Discovery names the tty
// and the ways out instead of reporting no unit; the same user in dialout updates the unit.
class KernelStationAccess : public KernelBed {
protected:
    void SetUp() override
    {
        KernelBed::SetUp();
        // The other user reads the package.
        fs::permissions(path(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    }
    // vlx730-update as user nobody, in no group, or in dialout as well.
    std::string updateAsNobody(bool inDialout) const
    {
        const struct group* dialout = ::getgrnam("dialout");
        const std::string groups =
            inDialout && dialout ? "--groups=" + std::to_string(dialout->gr_gid) : std::string("--clear-groups");
        return "setpriv --reuid=65534 --regid=65534 " + groups + " env -u XDG_RUNTIME_DIR " + update("--no-history");
    }
};

TEST_F(KernelStationAccess, NoRightsIsNamed)
{
    ASSERT_NE(::getgrnam("dialout"), nullptr) << "the guest has no dialout group";
    const ProcessRun denied = runShell(simulate("--restart-down 2000", "sh -c 'udevadm settle; " + updateAsNobody(false) + "'"));
    EXPECT_EQ(denied.exitStatus, 2) << denied.output;
    EXPECT_EQ(denied.number("port"), -5) << denied.output;
    EXPECT_EQ(denied.json.count("reason") ? denied.json.at("reason").to_str() : "", "no-access") << denied.output;
    EXPECT_EQ(denied.boxes(),
              std::vector<std::string>{vlx::toUtf8(FillTextTemplate(LoadString(StringId::NoAccess), u"/dev/ttyACM0"))})
        << denied.output;
    EXPECT_EQ(readFile(path("frames.log")), "") << "nothing reaches a unit the user may not open";

    const ProcessRun allowed = runShell(simulate("--restart-down 2000", "sh -c 'udevadm settle; " + updateAsNobody(true) + "'"));
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.output;
    EXPECT_EQ(allowed.number("status"), 0) << allowed.output;
}

} // namespace

