// A whole press of the update button against the virtual unit.
#include "tests/app/DialogFixture.h"
#include "tests/app/UsbSerialFaults.h"
#include "tests/common/LogCapture.h"
#include "tests/common/SignedPackages.h"
#include "tests/common/UnitSettings.h"

#include "app/TextFill.h"
#include "app/TextTemplate.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

namespace {

std::u16string failed(int code) { return FillCodeTemplate(LoadString(StringId::UpdateFailed), code); }
std::u16string failedRetry(int code) { return FillCodeTemplate(LoadString(StringId::UpdateFailedRetry), code); }
std::u16string versionQuestion()
{
    return LoadString(StringId::VersionUnconfirmed) + u"\n\n" + LoadString(StringId::AskVersionRetry);
}

// Polls a condition that another thread makes true, for up to two seconds.
bool eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace

class UpdateRun : public DialogFixture {};

TEST_F(UpdateRun, ConfirmedUpdateSendsEveryBlockAndRunsTheSettingsCheck)
{
    auto& unit = addUnit();
    pressUpdate();

    EXPECT_EQ(g_nUpdateStatus.load(), 0);
    EXPECT_EQ(dlg.m_lastDiscovery, unit.serialPort());
    EXPECT_EQ(g_nConnectPort.load(), unit.serialPort());
    EXPECT_TRUE(unit.imageComplete());
    EXPECT_EQ(unit.image(), m_image);
    EXPECT_TRUE(unit.rejections().empty());
    EXPECT_EQ(dlg.m_nFirmSize.load(), static_cast<int32_t>(m_image.size()));
    EXPECT_EQ(dlg.m_nBlockCount.load(), 4);
    EXPECT_EQ(dlg.m_nBlockDone.load(), 3);
    EXPECT_EQ(dlg.m_dwSerial.load(), unit.serial());

    // The restart text is written once although the status is polled every 10 ms.
    const auto& history = view.messageHistory;
    EXPECT_EQ(std::count(history.begin(), history.end(), LoadString(StringId::Restarting)), 1);
    EXPECT_NE(std::find(history.begin(), history.end(), LoadString(StringId::Updating)), history.end());
    EXPECT_EQ(view.progress, 100);
    EXPECT_TRUE(view.enabled[IDC_UPDATE]);
    EXPECT_TRUE(view.enabled[IDC_CLOSE]);
    EXPECT_TRUE(view.timers.empty());

    // Message 1025 ran the settings check: success text in the area and in the box.
    EXPECT_EQ(view.message, LoadString(StringId::UpdateSucceeded));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], LoadString(StringId::UpdateSucceeded));
    EXPECT_EQ(view.boxesCopy()[0].caption, LoadString(StringId::AppCaption));
    EXPECT_EQ(dlg.m_lastAdvisory, false);
}

TEST_F(UpdateRun, HttpAndFtpBothOnGiveTheAdvisory)
{
    addUnit(testsupport::httpAndFtpBothOn());
    pressUpdate();

    EXPECT_EQ(g_nUpdateStatus.load(), 0);
    EXPECT_EQ(dlg.m_lastAdvisory, true);
    EXPECT_EQ(view.message, LoadString(StringId::UpdateSucceeded));
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], LoadString(StringId::FtpHttpAdvisory));
}

struct FinalCodeCase {
    const char* name;
    int expectedStatus;
    std::function<void(vlxsim::Knobs&, std::string& versionAfter, UsbSerialFaults&)> setup;
    std::vector<std::u16string> expectedBoxes;
    std::u16string expectedArea;
};

// Discovery is open 1, the wait request open 2, the transfer open 3.
std::vector<FinalCodeCase> finalCodeCases()
{
    return {
    {"TransferPortDoesNotOpen", -1, [](auto&, auto&, UsbSerialFaults& f) { f.failOpenNumber = 3; },
     {LoadString(StringId::UsbOpenError), failed(-1)}, failed(-1)},
    {"ImageMissing", -2, nullptr, {LoadString(StringId::ImageUnreadable), failed(-2)}, failed(-2)},
    {"BlockWriteFails", -10,
     [](auto&, auto&, UsbSerialFaults& f) {
         f.failWrite = [](std::span<const uint8_t> fr) { return frameHasText(fr, "EFIRM:"); };
     },
     {failedRetry(-10)}, failedRetry(-10)},
    {"UnitSilentOnABlock", -11, [](vlxsim::Knobs& k, auto&, auto&) { k.silentBlocks = {{1, 1}, {1, 2}, {1, 3}}; },
     {failedRetry(-11)}, failedRetry(-11)},
    {"BlockRejectedThreeTimes", -12,
     [](vlxsim::Knobs& k, auto&, auto&) {
         for (int t = 1; t <= 3; ++t) k.rejectedBlocks[{2, t}] = "0001-0002";
     },
     {failedRetry(-12)}, failedRetry(-12)},
    {"WarningRejected", -12, [](vlxsim::Knobs& k, auto&, auto&) { k.status["EINIT:WARNING"] = "0001-0001"; },
     {failedRetry(-12)}, failedRetry(-12)},
    {"RestartCannotBeWritten", -16,
     [](auto&, auto&, UsbSerialFaults& f) {
         f.failWrite = [](std::span<const uint8_t> fr) { return frameHasText(fr, "RESTART"); };
     },
     {versionQuestion()}, LoadString(StringId::VersionUnconfirmed)},
    {"UnitDoesNotComeBack", -17, [](vlxsim::Knobs& k, auto&, auto&) { k.restartDownMs = 60'000; },
     {versionQuestion()}, LoadString(StringId::VersionUnconfirmed)},
    {"NoFirmwareVersion", -20, [](vlxsim::Knobs& k, auto&, auto&) { k.omitFwv = true; },
     {versionQuestion()}, LoadString(StringId::VersionUnconfirmed)},
    {"AnotherVersion", -21, [](auto&, std::string& v, auto&) { v = "1.01"; },
     {versionQuestion()}, LoadString(StringId::VersionUnconfirmed)},
    };
}

void PrintTo(const FinalCodeCase& c, std::ostream* os) { *os << c.name; }

class FinalCodes : public DialogFixture, public ::testing::WithParamInterface<FinalCodeCase> {};

TEST_P(FinalCodes, AreReportedWithTheirTextsAndBoxes)
{
    const auto& c = GetParam();
    vlxsim::Knobs knobs;
    std::string versionAfter = "1.00";
    UsbSerialFaults faults;
    if (c.setup) c.setup(knobs, versionAfter, faults);
    if (c.expectedStatus == -2) writeControlFile("#T# VLX730NA\n#V# 1.00\n#F# missing.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
    auto& unit = addUnit(knobs, versionAfter);
    pressUpdate();

    EXPECT_EQ(g_nUpdateStatus.load(), c.expectedStatus);
    EXPECT_EQ(boxTexts(), c.expectedBoxes);
    EXPECT_EQ(view.message, c.expectedArea);
    EXPECT_EQ(view.progress, 100);
    EXPECT_TRUE(view.enabled[IDC_UPDATE]);
    EXPECT_TRUE(view.enabled[IDC_CLOSE]);
    EXPECT_FALSE(dlg.m_lastAdvisory.has_value()); // no settings check after a failure
    EXPECT_EQ(view.postedCount(), 0u);
    // The unit sees the last close a moment after the program made it.
    EXPECT_TRUE(eventually([&] { return unit.counters().serialOpens == unit.counters().serialCloses; }));
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, FinalCodes, ::testing::ValuesIn(finalCodeCases()),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(UpdateRun, VersionRetryYesRepeatsTheReadBackAndNoEndsIt)
{
    addUnit({}, "1.01");
    view.yesNoAnswers = {IDYES, IDYES, IDNO};
    pressUpdate();

    EXPECT_EQ(g_nUpdateStatus.load(), -21);
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>(3, versionQuestion()));
    EXPECT_EQ(view.message, LoadString(StringId::VersionUnconfirmed));
    EXPECT_EQ(view.postedCount(), 0u);
    EXPECT_FALSE(dlg.m_lastAdvisory.has_value());
}

TEST_F(UpdateRun, ARetriedReadBackThatSucceedsRunsTheSettingsCheck)
{
    // The unit stays away longer than the 50 s wait, so the run ends with -17; a later
    // retry finds it back with the right version.
    vlxsim::Knobs knobs;
    knobs.restartDownMs = 900;
    addUnit(knobs);
    view.yesNoAnswers = std::deque<int>(200, IDYES);
    pressUpdate();

    EXPECT_EQ(g_nUpdateStatus.load(), -17); // the retry's result is never stored there ...
    EXPECT_EQ(dlg.m_lastFinalStatus.load(), 0); // ... but it is the run's final status
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    const auto boxes = boxTexts();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes.front(), versionQuestion());
    EXPECT_EQ(boxes.back(), LoadString(StringId::UpdateSucceeded));
    EXPECT_EQ(dlg.m_lastAdvisory, false);
}

class RefusedPress : public DialogFixture, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedPress, NoUnitOrSeveralUnitsEndThePressBeforeAnythingIsSent)
{
    const int units = GetParam();
    vlxsim::UnitIdentity second;
    second.serial = 0x00012AB4;
    std::vector<vlxsim::Unit*> added;
    if (units >= 1) added.push_back(&addUnit());
    if (units >= 2) added.push_back(&bed.addUnit(second));
    bed.addForeignDevice();
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();

    EXPECT_EQ(dlg.m_lastDiscovery, units == 0 ? -1 : -2);
    EXPECT_EQ(g_nUpdateStatus.load(), 1000);
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{LoadString(units == 0 ? StringId::NoUnit : StringId::SeveralUnits)});
    EXPECT_EQ(view.boxesCopy()[0].type, MB_ICONINFORMATION);
    EXPECT_EQ(view.message, LoadString(StringId::Instruction));
    EXPECT_EQ(view.progress, 0);
    EXPECT_TRUE(view.enabled.empty()); // the buttons were never touched
    for (auto* u : added) {
        EXPECT_TRUE(u->frames().empty());
        EXPECT_EQ(u->counters().serialOpens, 1);
        EXPECT_TRUE(eventually([&] { return u->counters().serialCloses == 1; }));
    }
    // A second press starts again from a fresh table and finds the same.
    dlg.OnBnClickedUpdate();
    EXPECT_EQ(dlg.m_lastDiscovery, units == 0 ? -1 : -2);
}

INSTANTIATE_TEST_SUITE_P(UpdateRun, RefusedPress, ::testing::Values(0, 2));

namespace {
std::u16string g_askedDeviceId;
int32_t failingCheckPort(const char16_t* id, uint8_t*)
{
    g_askedDeviceId = id;
    return 7;
}
} // namespace

TEST_F(UpdateRun, AFailedPortCheckCountsAsNoUnit)
{
    addUnit();
    std::ofstream(m_dir / "LogMonitor") << "";
    LogCapture log;
    hv730UsbSerialApi().checkPort = &failingCheckPort;
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();
    hv730UsbSerialApi() = hv730UsbSerialRealApi();

    EXPECT_EQ(log.texts(), (std::vector<std::string>{"Start", "Hv730UsbSerialEx_CheckPort Error(rtn=7)", "Connect_Port = -1"}));
    EXPECT_EQ(g_askedDeviceId, u"2e4b-0501");
    EXPECT_EQ(dlg.m_lastDiscovery, -1);
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{LoadString(StringId::NoUnit)});
    EXPECT_EQ(g_nUpdateStatus.load(), 1000);
}

TEST_F(UpdateRun, UnusableControlFileEndsStartUpWithItsBox)
{
    writeControlFile("#T# VLX730NA\n#N# 1\n#X# 0\n#Y# 1\n");
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(boxTexts(), std::vector<std::u16string>{LoadString(StringId::ControlFileBad)});
    EXPECT_EQ(view.boxesCopy()[0].type, MB_ICONINFORMATION);
    EXPECT_TRUE(view.title.empty());
}

TEST_F(UpdateRun, StartUpSetsTitleRangeAndInstruction)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(view.title, u"VLX730NA ファームウェアアップデート(1.00)");
    EXPECT_EQ(view.rangeLow, 0);
    EXPECT_EQ(view.rangeHigh, 100);
    EXPECT_EQ(view.message, LoadString(StringId::Instruction));

    intptr_t result = -1;
    dlg.OnNMClickVersion(&result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_TRUE(boxTexts()[0].starts_with(u"VLX730NA ファームウェアアップデート(1.00)\n\nCopyright"));
}

// The title and the version are the control file's bytes: the window title and the version
// box show their control characters escaped (byte 0x9B is C1 CSI), the box's own lines stay.
TEST_F(UpdateRun, AControlFilesControlCharactersAreShownEscaped)
{
    writeControlFile("#T# VLX\x1b]0;owned\x07\n#V# 1.00\x1b[2J\x9b\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
    ASSERT_TRUE(dlg.OnInitDialog());
    const std::u16string shown = u"VLX\\x1b]0;owned\\x07 ファームウェアアップデート(1.00\\x1b[2J\\u009b)";
    EXPECT_EQ(view.title, shown);
    intptr_t result = -1;
    dlg.OnNMClickVersion(&result);
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_TRUE(boxTexts()[0].starts_with(shown + u"\n\nCopyright")) << vlx::toUtf8(boxTexts()[0]);
}

TEST_F(UpdateRun, TimerShowsAcceptedBlocksAsPercent)
{
    struct { int done, count, expected; } cases[] = {{0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}, {255, 256, 99}};
    for (auto c : cases) {
        dlg.m_nBlockDone = c.done;
        dlg.m_nBlockCount = c.count;
        dlg.OnTimer(UPDATE_TIMER_ID);
        EXPECT_EQ(view.progress, c.expected) << c.done << "/" << c.count;
    }
    view.progress = -7;
    dlg.OnTimer(99); // another timer leaves the bar alone
    EXPECT_EQ(view.progress, -7);
}

// Each press reads the image once and sends every block from those bytes: a file replaced
// while the blocks go out changes nothing that this unit receives; the next press sends the
// new file.
TEST_F(UpdateRun, TheImageIsReadOncePerPress)
{
    auto& unit = addUnit();
    const std::vector<uint8_t> replacement(2 * 4096 + 7, 0x5A);
    bool replaced = false;
    view.tickEveryPump = true;
    view.onTimer = [&](uintptr_t id) {
        if (!replaced) writeImage(replacement);
        replaced = true;
        dlg.OnTimer(id);
    };
    pressUpdate();
    ASSERT_TRUE(replaced) << "the file was not replaced during the run";
    EXPECT_EQ(dlg.m_lastFinalStatus.load(), 0);
    EXPECT_EQ(unit.image(), m_image);

    dlg.OnBnClickedUpdate();
    view.runPosted();
    EXPECT_EQ(unit.image(), replacement);
}

// A front end that declines the run once discovery found the unit (the user asked to stop
// meanwhile): nothing goes out, and the unit is free for the next run.
TEST_F(UpdateRun, ADeclinedRunSendsNothing)
{
    struct DecliningView : ScriptedView {
        bool mayStartRun() override { return false; }
    } declining;
    auto& unit = addUnit();
    dlg.SetView(&declining);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Cancelled);
    EXPECT_TRUE(unit.frames().empty());
    dlg.SetView(&view);
    pressUpdate();
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
}

// A signed package asks the unit for its version before anything else goes out: older than
// the unit's firmware, it is refused with its box and nothing more is sent, unless the user
// allowed the downgrade; the same version is sent again (a unit is repaired that way). An
// unsigned package without a minimum starts with the wait request, as it always did.
TEST_F(UpdateRun, ASignedPackageIsNotSentOverNewerFirmwareUnlessAllowed)
{
    vlxsim::UnitIdentity id;
    id.version = "1.10";
    id.versionAfterRestart = "1.00";
    auto& unit = bed.addUnit(id, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.restartDownMs = 100; }));
    ASSERT_TRUE(dlg.OnInitDialog());
    const auto requests = [&] {
        std::vector<std::string> names;
        for (const auto& f : unit.frames(vlxsim::Link::Serial)) {
            const auto colon = std::find(f.bytes.begin(), f.bytes.end(), ':');
            names.emplace_back(f.bytes.size() > 4 ? std::string(f.bytes.begin() + 4, colon) : "?");
        }
        unit.clearFrames();
        return names;
    };
    const auto press = [&] {
        dlg.OnBnClickedUpdate();
        view.runPosted();
    };

    // Signed with a key the dialog trusts.
    const testsupport::MinisignKeys keys;
    testsupport::MinisignKeys::writeManifest(m_dir, "UpDateMng.txt firm.bin");
    keys.sign(m_dir, "new");
    keys.trustIn(m_dir / "trusted", {"new"});
    dlg.SetTrustedKeyFolder(m_dir / "trusted");
    press();
    ASSERT_TRUE(dlg.m_packageTrust.signedPackage);
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Refused);
    EXPECT_EQ(requests(), std::vector<std::string>{"RUINF"});
    ASSERT_EQ(boxTexts().size(), 1u);
    EXPECT_EQ(boxTexts()[0], FillTextTemplate(LoadString(StringId::DowngradeRefused), u"1.00", u"1.10"));
    EXPECT_EQ(dlg.m_lastVersionCheck.unitVersion, "1.10");

    dlg.m_versionPolicy.allowDowngrade = true;
    dlg.m_versionPolicy.requestedBy = "operator";
    press();
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    auto sent = requests();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "RUINF");
    EXPECT_EQ(sent[1], "EWAIT");
    EXPECT_EQ(dlg.m_lastVersionCheck.verdict, "downgrade");
    EXPECT_EQ(dlg.m_lastVersionCheck.downgradeAllowedBy, "operator");

    dlg.m_versionPolicy = {};
    press();
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    EXPECT_EQ(dlg.m_lastVersionCheck.verdict, "same");
    EXPECT_EQ(requests().front(), "RUINF");

    // Unsigned, with no key trusted.
    std::filesystem::remove(m_dir / "SHA256SUMS.minisig");
    std::filesystem::remove(m_dir / "SHA256SUMS");
    std::filesystem::create_directories(m_dir / "no-keys");
    dlg.SetTrustedKeyFolder(m_dir / "no-keys");
    press();
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    EXPECT_TRUE(dlg.m_lastVersionCheck.verdict.empty());
    EXPECT_EQ(requests().front(), "EWAIT");
}
