#pragma once
// A dialog core driven by a scripted view against the virtual unit, with an update package
// in a temporary folder and a clock whose sleeps run 100 times faster than real time. The
// virtual unit lives in real time, so the clock counts a moment the machine does not run this
// process once, not 100 times: a loaded machine cannot use up the read-back's wait for the
// restarted unit before the unit is back.
#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "tests/common/ScriptedView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using vlxsim::patternImage;

class DialogFixture : public ::testing::Test {
protected:
    static constexpr double kTimeScale = 100.0;

    void SetUp() override
    {
        char templ[] = "/tmp/vlx-dialog-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        m_dir = templ;
        vlx::setModuleDirOverride(vlx::fromUtf8(m_dir.string()));
        writeControlFile("#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        m_image = patternImage(3 * 4096 + 100);
        writeImage(m_image);
        m_clock = std::make_unique<vlx::SleepPacedClock>(kTimeScale);
        vlx::setClock(m_clock.get());
        view.onTimer = [this](uintptr_t id) { dlg.OnTimer(id); };
        theApp().SetMessageBoxHost(&view);
        g_pMainDlg = &dlg;
        g_nUpdateStatus = 0;
    }

    void TearDown() override
    {
        // Must happen before the members are destroyed: m_clock, declared last, goes first, while
        // dlg and view still exist.
        vlx::setClock(nullptr);
        theApp().SetMessageBoxHost(nullptr);
        g_pMainDlg = nullptr;
        vlx::setModuleDirOverride(u"");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    void writeControlFile(const std::string& text)
    {
        std::ofstream(m_dir / "UpDateMng.txt", std::ios::binary) << text;
    }
    void writeImage(const std::vector<uint8_t>& image)
    {
        std::ofstream f(m_dir / "firm.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    // A unit at 0.90 that restarts into 1.00 after a short time away.
    vlxsim::Unit& addUnit(vlxsim::Knobs knobs = {}, std::string versionAfter = "1.00")
    {
        vlxsim::UnitIdentity id;
        id.version = "0.90";
        id.versionAfterRestart = std::move(versionAfter);
        // A value equal to the default counts as not set and becomes 100, even if a test passed it
        // on purpose; other values are kept.
        knobs.restartDownMs = knobs.restartDownMs == vlxsim::Knobs{}.restartDownMs ? 100 : knobs.restartDownMs;
        return bed.addUnit(id, knobs);
    }

    // Start-up and one press of the update button, then the queued messages.
    void pressUpdate()
    {
        // A failed assertion leaves only this helper; the calling test carries on unless it checks
        // for fatal failures.
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.OnBnClickedUpdate();
        view.runPosted();
    }

    std::vector<std::u16string> boxTexts() const
    {
        std::vector<std::u16string> texts;
        for (const auto& b : view.boxesCopy()) texts.push_back(b.text);
        return texts;
    }

    vlxsim::TestBed bed;
    ScriptedView view;
    // Declared after view, whose address it takes, and so destroyed before it.
    CVLX730NANEFirmUpdateDlg dlg{&view};
    std::filesystem::path m_dir;
    std::vector<uint8_t> m_image;
    std::unique_ptr<vlx::Clock> m_clock;
};
