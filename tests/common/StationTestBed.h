#pragma once
// The bench of a station test that runs the real workers: a package folder of one image, a
// history file beside it, and virtual units on the umockdev bed that the workers see.
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "station/RunHistory.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class StationTestBed : public ::testing::Test {
protected:
    explicit StationTestBed(const std::string& scratchPrefix) : m_scratch(scratchPrefix) {}

    // Writes the package of version 1.00 and lets the programs started from here see the units,
    // on a clock 100 times as fast.
    void prepareTheBench()
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(m_dir / "firm.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_image.data()), static_cast<std::streamsize>(m_image.size()));
        for (const auto& [name, value] : m_bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VLX730_TIME_SCALE", "100", 1);
    }

    // A unit at version 0.90 that comes back at 1.00, with its knobs edited by `edit`.
    vlxsim::Unit& addUnit(uint32_t serial, const std::function<void(vlxsim::Knobs&)>& edit = {})
    {
        return m_bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
                                 u.serial = serial;
                                 u.version = "0.90";
                                 u.versionAfterRestart = "1.00";
                             }),
                             vlxsim::knobsWith([&](vlxsim::Knobs& k) {
                                 k.restartDownMs = 100;
                                 k.replyLatencyMs = 5;
                                 if (edit) edit(k);
                             }));
    }

    // Every record of the station's history, oldest first.
    std::vector<RunRecord> allRecords()
    {
        std::string error;
        auto history = RunHistory::open(m_history.string(), error);
        EXPECT_TRUE(history) << error;
        if (!history) return {};
        auto all = history->list("", "", error);
        EXPECT_TRUE(all) << error;
        return all.value_or(std::vector<RunRecord>{});
    }

    // Four units, of which only the first is plugged in: one that passes, one whose block 2 is
    // refused every time, one pulled out after block 3, and one more that passes.
    struct FourUnits {
        vlxsim::Unit& first;
        vlxsim::Unit& failing;
        vlxsim::Unit& pulled;
        vlxsim::Unit& last;
    };
    FourUnits addFourUnitsOneFailingOnePulled()
    {
        vlxsim::Unit& first = addUnit(0x0A01);
        vlxsim::Unit& failing = addUnit(0x0A02, [](vlxsim::Knobs& k) {
            for (int t = 1; t <= 3; ++t) k.rejectedBlocks[{2, t}] = "0001-0002";
        });
        vlxsim::Unit& pulled = addUnit(0x0A03, [](vlxsim::Knobs& k) { k.unplugAfterBlock = 3; });
        vlxsim::Unit& last = addUnit(0x0A04);
        for (auto* u : {&failing, &pulled, &last}) u->unplug();
        return {first, failing, pulled, last};
    }

    ScratchFolder m_scratch;
    const std::filesystem::path m_dir = m_scratch.path();
    const std::filesystem::path m_history = m_dir / "history.db";
    const std::vector<uint8_t> m_image = vlxsim::patternImage(40'000);
    vlxsim::TestBed m_bed;
};

} // namespace testsupport
