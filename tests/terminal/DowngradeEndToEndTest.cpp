// The version rule on the virtual unit: vlx730-sim with vlx730-update inside, the unit's
// version and the station's minimum-version set per case; what the unit received, the exit
// status, the --json line and the run's record.
#include "platform/LoginUser.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name of the first request on the unit's USB-serial link ("EWAIT", "RUINF"); empty
// when it received none.
std::string firstRequest(const std::string& frameLog)
{
    using testsupport::RequestCounts;
    for (const auto& line : testsupport::splitLines(frameLog)) {
        if (line.find(" serial ") == std::string::npos) continue;
        for (const char* name : {"EWAIT", "RUINF", "EFIRM", "EINIT"})
            if (line.find(RequestCounts::hexOf(name)) != std::string::npos) return name;
        return "?";
    }
    return {};
}

std::string textOrNull(const picojson::value& v)
{
    return v.is<std::string>() ? v.get<std::string>() : v.is<picojson::null>() ? "null" : "?";
}

class DowngradeEndToEnd : public ::testing::Test {
protected:
    testsupport::ScratchFolder m_scratch{"vlx-downgrade"};
    const std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(DowngradeEndToEnd, TheUnitsVersionDecidesWhatIsSent)
{
    const std::string me = vlx::loginUserName();
    struct Case {
        const char* name;
        std::string packageVersion, unitVersion, simArgs, minimum, updateArgs;
        int exitStatus;
        std::string reason, fromVersion;   // the JSON line's; "null" for none
        std::string versionCheck;          // the record's; "null" for none
        std::string refusal;               // the record's reason of refusal; "null" for none
        bool allowedByMe;                  // the record keeps the login user as the one who allowed it
        std::string first;                 // the unit's first request; "" for none at all
        int waits;                         // wait requests the unit received
    };
    const Case cases[] = {
        // No signature and no minimum: the unit is not asked, and a newer unit is overwritten
        // as before.
        {"unsigned, no policy", "1.00", "1.10", "", "", "", 0, "null", "null", "null", "null", false, "EWAIT", 1},
        {"older than the unit", "1.00", "1.10", "", "0.50", "", 2, "downgrade", "1.10", "downgrade", "downgrade", false,
         "RUINF", 0},
        {"same version", "1.00", "1.00", "", "0.50", "", 0, "null", "1.00", "same", "null", false, "RUINF", 1},
        {"newer", "1.00", "0.90", "", "0.50", "", 0, "null", "0.90", "upgrade", "null", false, "RUINF", 1},
        {"1.10 is newer than 1.9", "1.10", "1.9", "", "0.50", "", 0, "null", "1.9", "upgrade", "null", false, "RUINF",
         1},
        // The read-back after the restart is silent too, so the run ends unconfirmed.
        {"unit silent", "1.00", "1.10", "--silent RUINF", "0.50", "", 1, "restart-timeout", "null", "unit-silent", "null", false,
         "RUINF", 1},
        {"--allow-downgrade", "1.00", "1.10", "", "0.50", "--allow-downgrade", 0, "null", "1.10", "downgrade", "null",
         true, "RUINF", 1},
        {"below the minimum", "1.00", "0.90", "", "1.50", "--allow-downgrade", 2, "below-minimum-version", "null",
         "below-minimum-version", "below-minimum-version", false, "", 0},
        // The station refuses its package before it looks for any unit: a record without a
        // serial and without a version check.
        {"a station below the minimum", "1.00", "0.90", "", "1.50", "--station", 2, "below-minimum-version", "null",
         "null", "below-minimum-version", false, "", 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = m_dir / std::to_string(++index);
        std::filesystem::create_directories(dir / "config" / "vlx730");
        std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# " << c.packageVersion
                                             << "\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(dir / "firm.bin", std::ios::binary) << std::string(9000, '\x42');
        if (!c.minimum.empty()) std::ofstream(dir / "config" / "vlx730" / "station.conf") << "minimum-version = " << c.minimum << "\n";
        const auto history = dir / "history.db";
        const auto frames = dir / "frames.txt";

        std::ostringstream cmd;
        cmd << "XDG_CONFIG_HOME=" << dir / "config" << " VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH << " --version "
            << c.unitVersion << " --version-after " << c.packageVersion << " --restart-down 100 --frame-log " << frames
            << ' ' << c.simArgs << " -- " << VLX730_UPDATE_PATH << " --package " << dir << " --history " << history
            << " --json " << c.updateArgs << " </dev/null 2>/dev/null";
        const auto run = testsupport::runCommand(cmd.str());
        auto json = testsupport::lastJsonLine(run.output);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
        EXPECT_EQ(textOrNull(json["reason"]), c.reason);
        EXPECT_EQ(textOrNull(json["from_version"]), c.fromVersion);
        // The line names the unit the record names, and a refused unit has no status of a run
        // (the status a run starts with is no result).
        const bool stationRefused = c.updateArgs == "--station";
        const std::string unitSerial = stationRefused ? "" : "00012AB3";
        EXPECT_EQ(json["serial_hex"].to_str(), stationRefused ? "00000000" : unitSerial);
        EXPECT_EQ(json["serial"].to_str(), stationRefused ? "0" : "76467");
        if (c.exitStatus == 2) EXPECT_TRUE(json["status"].is<picojson::null>()) << run.output;
        else EXPECT_NE(json["status"].to_str(), "1000") << run.output;

        const std::string frameLog = readFile(frames);
        EXPECT_EQ(firstRequest(frameLog), c.first) << frameLog;
        EXPECT_EQ(testsupport::RequestCounts(frameLog).waits, c.waits);

        const auto listing = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history --json --history " +
                                                     history.string() + " 2>/dev/null");
        const auto records = testsupport::splitLines(listing.output);
        ASSERT_EQ(records.size(), 1u) << listing.output;
        auto record = testsupport::parseJsonObject(records[0]);
        EXPECT_EQ(textOrNull(record["version_check"]), c.versionCheck);
        EXPECT_EQ(textOrNull(record["refusal"]), c.refusal);
        EXPECT_EQ(record["serial"].to_str(), unitSerial);
        EXPECT_EQ(textOrNull(record["from_version"]), c.fromVersion);
        EXPECT_EQ(textOrNull(record["downgrade_allowed_by"]), c.allowedByMe ? me : "null");
        EXPECT_EQ(textOrNull(record["signer_key_id"]), "null");
        if (c.exitStatus == 2) {
            EXPECT_EQ(record["outcome"].to_str(), "refused");
        }
    }
}

} // namespace
