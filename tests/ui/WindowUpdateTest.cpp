// Whole presses of the update button in the real window against the virtual unit: what the
// user sees in the title, the message area, the progress bar, the buttons and the boxes.
#include "tests/ui/QtTestSupport.h"
#include "tests/ui/ShownDialog.h"

#include "app/PackageCheck.h"
#include "app/StringTable.h"
#include "app/TextFill.h"
#include "app/TextTemplate.h"
#include "app/UpdateState.h"
#include "platform/Clock.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "tests/common/SignedPackages.h"
#include "tests/common/UnitSettings.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace {

QString qs(int id) { return QString::fromStdU16String(LoadString(id)); }
QString failedText(int stringId, int code) { return QString::fromStdU16String(FillCodeTemplate(LoadString(stringId), code)); }

QByteArray patternImage(int size)
{
    const auto image = vlxsim::patternImage(static_cast<size_t>(size));
    return QByteArray(reinterpret_cast<const char*>(image.data()), static_cast<qsizetype>(image.size()));
}

// What the window looked like while the run was under way.
struct RunSamples {
    bool sawTransfer = false;      // progress between 0 and 100 with "アップデート中"
    bool sawRestarting = false;
    bool buttonsDisabledDuringRun = true;
    bool survivedCancelDuringRun = false;
    QString titleDuringRun;
};

class WindowUpdate : public ::testing::Test {
protected:
    // 60 blocks with a short pause before every reply: long enough for the one-second
    // progress timer to tick during the transfer.
    static constexpr int kImageSize = 60 * 4096 - 300;

    void SetUp() override
    {
        dir.writeFile(QStringLiteral("firm.bin"), patternImage(kImageSize));
        vlx::setClock(&clock);
        g_nUpdateStatus = 0;
        ASSERT_TRUE(initAndShow(program));
    }
    void TearDown() override { vlx::setClock(nullptr); }

    vlxsim::Unit& addUnit(vlxsim::Knobs knobs = {})
    {
        vlxsim::UnitIdentity id;
        id.version = "0.90";
        id.versionAfterRestart = "1.00";
        knobs.restartDownMs = 100;
        knobs.replyLatencyMs = 30;
        return bed.addUnit(id, knobs);
    }

    QProgressBar& progress() { return *qobject_cast<QProgressBar*>(w.Control(IDC_PROGRESS)); }
    QString area() { return qobject_cast<QLabel*>(w.Control(IDC_MESSAGE))->text(); }
    bool enabled(int id) { return w.Control(id)->isEnabled(); }

    // Clicks the update button and returns once the run and its result boxes are over.
    // While it runs the window is sampled, and pictures are taken of the phases.
    RunSamples pressUpdate(size_t expectedBoxes, bool takePictures = false)
    {
        RunSamples s;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (!w.HandlerActive() || boxes.openBox()) return;
            if (!enabled(IDC_UPDATE)) {
                s.buttonsDisabledDuringRun = s.buttonsDisabledDuringRun && !enabled(IDC_CLOSE);
                s.titleDuringRun = w.windowTitle();
            }
            const int value = progress().value();
            if (!s.sawTransfer && area() == qs(StringId::Updating) && value > 0 && value < 100) {
                s.sawTransfer = true;
                if (takePictures) SaveScreenshot(w, QStringLiteral("transfer"));
                // Escape and a close request must not end the dialog in the middle of a run.
                QTest::keyClick(&w, Qt::Key_Escape);
                w.close();
                s.survivedCancelDuringRun = w.isVisible();
            }
            if (!s.sawRestarting && area() == qs(StringId::Restarting)) {
                s.sawRestarting = true;
                if (takePictures) SaveScreenshot(w, QStringLiteral("restarting"));
            }
        });
        sampler.start(10);
        QTest::mouseClick(w.Control(IDC_UPDATE), Qt::LeftButton);
        // The settings check is a posted call: it runs once the click handler has returned.
        EXPECT_TRUE(WaitUntil([&] { return boxes.seen().size() >= expectedBoxes && !boxes.openBox() && !w.HandlerActive(); }, 30000));
        return s;
    }

    vlxsim::TestBed bed;
    vlx::ScaledClock clock{20.0};
    TestPackageDir dir;
    CFirmUpdateProgram program{dir.path()};
    CUpdateDialogWindow& w = program.Window();
    BoxWatcher boxes;
};

} // namespace

TEST_F(WindowUpdate, ConfirmedUpdateShowsProgressRestartAndSuccess)
{
    auto& unit = addUnit();
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) {
        SaveScreenshot(box, QStringLiteral("success-box"));
        SaveScreenshot(w, QStringLiteral("success"));
    };
    const RunSamples s = pressUpdate(1, true);

    EXPECT_TRUE(unit.imageComplete());
    EXPECT_EQ(g_nUpdateStatus.load(), 0);
    EXPECT_TRUE(s.sawTransfer) << "the bar moved during the transfer";
    EXPECT_TRUE(s.sawRestarting);
    EXPECT_TRUE(s.buttonsDisabledDuringRun);
    EXPECT_TRUE(s.survivedCancelDuringRun);
    EXPECT_EQ(s.titleDuringRun, QStringLiteral("VLX730NA ファームウェアアップデート(1.00)"));

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, qs(StringId::UpdateSucceeded));
    EXPECT_EQ(boxes.seen()[0].caption, qs(StringId::AppCaption));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(area(), qs(StringId::UpdateSucceeded));
    EXPECT_EQ(progress().value(), 100);
    EXPECT_TRUE(enabled(IDC_UPDATE));
    EXPECT_TRUE(enabled(IDC_CLOSE));
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowUpdate, HttpAndFtpBothOnShowTheAdvisory)
{
    addUnit(testsupport::httpAndFtpBothOn());
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) { SaveScreenshot(box, QStringLiteral("advisory")); };
    pressUpdate(1);

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, qs(StringId::FtpHttpAdvisory));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(area(), qs(StringId::UpdateSucceeded));
}

// A package older than the unit's firmware is refused in a box before the wait request:
// the unit is asked for its version and nothing more.
TEST_F(WindowUpdate, APackageOlderThanTheUnitIsRefusedInABox)
{
    vlxsim::UnitIdentity id;
    id.version = "1.10";
    auto& unit = bed.addUnit(id, {});
    // The policy that makes the window ask, as a signed package does.
    program.Dialog().m_versionPolicy.minimumVersion = "0.50";
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) { SaveScreenshot(box, QStringLiteral("downgrade-refused")); };
    pressUpdate(1);

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text,
              QString::fromStdU16String(FillTextTemplate(LoadString(StringId::DowngradeRefused), u"1.00", u"1.10")));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(unit.frames(vlxsim::Link::Serial).size(), 1u);
    EXPECT_TRUE(enabled(IDC_UPDATE));
    EXPECT_EQ(progress().value(), 0);
}

TEST_F(WindowUpdate, UnitComingBackWithAnotherVersionAsksUntilTheUserSaysNo)
{
    vlxsim::UnitIdentity id;
    id.version = "0.90";
    id.versionAfterRestart = "1.01";
    vlxsim::Knobs knobs;
    knobs.restartDownMs = 100;
    bed.addUnit(id, knobs);
    boxes.script({QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")});
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) {
        if (boxes.seen().size() == 1) SaveScreenshot(box, QStringLiteral("version-unconfirmed"));
    };
    pressUpdate(2);

    const QString question = qs(StringId::VersionUnconfirmed) + QStringLiteral("\n\n") + qs(StringId::AskVersionRetry);
    ASSERT_EQ(boxes.seen().size(), 2u);
    for (const auto& box : boxes.seen()) {
        EXPECT_EQ(box.text, question);
        EXPECT_EQ(box.buttons, (QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)")}));
        EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    }
    EXPECT_EQ(area(), qs(StringId::VersionUnconfirmed));
    EXPECT_EQ(g_nUpdateStatus.load(), UpdateStatus::VersionMismatch);
    EXPECT_EQ(progress().value(), 100);
}

TEST_F(WindowUpdate, FailedPressesReportInTheAreaAndInABox)
{
    struct Case {
        const char* name;
        bool attachUnit;
        QString box;
        QString areaAfter;      // empty: the instruction stays
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {"no unit", false, qs(StringId::NoUnit), qs(StringId::Instruction), QMessageBox::Information},
        {"block rejected three times", true, failedText(StringId::UpdateFailedRetry, -12),
         failedText(StringId::UpdateFailedRetry, -12), QMessageBox::NoIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.attachUnit) {
            vlxsim::Knobs knobs;
            for (int t = 1; t <= 3; ++t) knobs.rejectedBlocks[{0, t}] = "0001-0002";
            addUnit(knobs);
        }
        const size_t before = boxes.seen().size();
        pressUpdate(before + 1);
        ASSERT_EQ(boxes.seen().size(), before + 1);
        EXPECT_EQ(boxes.seen().back().text, c.box);
        EXPECT_EQ(boxes.seen().back().caption, qs(StringId::AppCaption));
        EXPECT_EQ(boxes.seen().back().icon, c.icon);
        EXPECT_EQ(area(), c.areaAfter);
        EXPECT_TRUE(enabled(IDC_UPDATE));
        EXPECT_TRUE(enabled(IDC_CLOSE));
    }
}

namespace {

struct PackageLanguage {
    const char* name;
    std::map<std::string, std::string> vars;
};
void PrintTo(const PackageLanguage& c, std::ostream* os) { *os << c.name; }

// A signed package in the window, with the keys of VLX730_TRUSTED_KEYS.
class WindowPackage : public ::testing::TestWithParam<PackageLanguage> {
protected:
    static void SetUpTestSuite() { s_keys = new testsupport::MinisignKeys; }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }
    void TearDown() override { ::unsetenv("VLX730_TRUSTED_KEYS"); }

    // The demo package signed with `key` (listing `names`), and a folder trusting `trusted`.
    void signPackage(const TestPackageDir& dir, const std::string& names, const std::string& key,
                     const std::vector<std::string>& trusted)
    {
        const std::filesystem::path folder = dir.path().toStdString();
        testsupport::MinisignKeys::writeManifest(folder, names);
        s_keys->sign(folder, key);
        s_keys->trustIn(folder / "keys", trusted);
        ::setenv("VLX730_TRUSTED_KEYS", (folder / "keys").c_str(), 1);
    }
    void clickVersion(CUpdateDialogWindow& w, CVLX730NANEFirmUpdateDlg& dlg, BoxWatcher& boxes)
    {
        const size_t before = boxes.seen().size();
        w.postToDialog([&] {
            intptr_t result = -1;
            dlg.OnNMClickVersion(&result);
        });
        EXPECT_TRUE(WaitUntil([&] { return boxes.seen().size() == before + 1 && !boxes.openBox(); }));
    }

    static testsupport::MinisignKeys* s_keys;
};
testsupport::MinisignKeys* WindowPackage::s_keys = nullptr;

} // namespace

// The version box names the signer; a package changed after signing is refused with a box in
// the user's language before any port is opened; without a manifest and with no key trusted
// the version box says the package is not signed.
TEST_P(WindowPackage, TheVersionBoxNamesTheSignerAndARefusedPackageSendsNothing)
{
    const std::string lang = GetParam().name;
    LocaleEnvironment env(GetParam().vars);
    vlxsim::TestBed bed;
    vlxsim::UnitIdentity id;
    id.version = "0.90";
    auto& unit = bed.addUnit(id, {});
    TestPackageDir dir;
    dir.writeFile(QStringLiteral("firm.bin"), patternImage(9000));
    signPackage(dir, "UpDateMng.txt firm.bin", "old", {"old"});

    CFirmUpdateProgram program(dir.path());
    CVLX730NANEFirmUpdateDlg& dlg = program.Dialog();
    CUpdateDialogWindow& w = program.Window();
    ASSERT_TRUE(initAndShow(program));
    BoxWatcher boxes;
    QString shot;
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) { SaveScreenshot(box, shot); };

    shot = QString::fromStdString("sign-version-signed-" + lang);
    clickVersion(w, dlg, boxes);
    const QString signer = QString::fromStdU16String(packageSignerText(dlg.m_packageTrust));
    EXPECT_TRUE(dlg.m_packageTrust.signedPackage);
    EXPECT_TRUE(signer.contains(QString::fromStdString(s_keys->keyId("old"))));
    EXPECT_TRUE(signer.contains(QStringLiteral("release 1.0.0.3")));
    EXPECT_TRUE(boxes.seen().back().text.endsWith(signer)) << boxes.seen().back().text.toStdString();

    // Each press reads the image and checks it: the changed file is refused, the unit untouched.
    dir.writeFile(QStringLiteral("firm.bin"), patternImage(9001));
    shot = QString::fromStdString("sign-refused-" + lang);
    QTest::mouseClick(w.Control(IDC_UPDATE), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return boxes.seen().size() == 2 && !boxes.openBox() && !w.HandlerActive(); }));
    const QString refusal = QString::fromStdU16String(FillTextTemplate(LoadString(StringId::PackageFileMismatch), u"firm.bin"));
    EXPECT_EQ(boxes.seen().back().text, refusal);
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Refused);
    EXPECT_TRUE(unit.frames().empty());
    EXPECT_EQ(unit.counters().serialOpens, 0);
    EXPECT_EQ(unit.counters().commandOpens, 0);

    // No manifest, no key trusted: the package works unsigned, as the version box says.
    std::filesystem::remove(dir.path().toStdString() + "/SHA256SUMS");
    std::filesystem::remove(dir.path().toStdString() + "/SHA256SUMS.minisig");
    dlg.SetTrustedKeyFolder(std::filesystem::path(dir.path().toStdString()) / "no-keys");
    std::filesystem::create_directories(dir.path().toStdString() + "/no-keys");
    shot = QString::fromStdString("sign-version-unsigned-" + lang);
    clickVersion(w, dlg, boxes);
    EXPECT_TRUE(boxes.seen().back().text.endsWith(qs(StringId::PackageNotSigned)));
    w.close();
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowPackage,
                         ::testing::Values(PackageLanguage{"ja", {{"LANG", "ja_JP.UTF-8"}}},
                                           PackageLanguage{"en", {{"LANG", "en_US.UTF-8"}}}),
                         [](const auto& param) { return std::string(param.param.name); });

// A resource package beside the program is loaded only when the signed manifest lists it;
// one it does not list stays unloaded, and the version box says so.
TEST_F(WindowPackage, AResourcePackageIsLoadedOnlyWhenTheSignedManifestListsIt)
{
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        TestPackageDir dir;
        dir.writeFile(QStringLiteral("firm.bin"), patternImage(9000));
        ASSERT_TRUE(QFile::copy(QStringLiteral(VLX_RCC_EN), dir.filePath(QStringLiteral("VLX730NANE_FirmUpdate.rcc"))));
        signPackage(dir, listed ? "UpDateMng.txt firm.bin VLX730NANE_FirmUpdate.rcc" : "UpDateMng.txt firm.bin", "new",
                    {"new"});
        CFirmUpdateProgram program(dir.path());
        EXPECT_EQ(program.Resources().FromPackage(), listed);
        ASSERT_TRUE(program.Dialog().OnInitDialog());
        const PackageCheck& check = program.Dialog().CheckPackage();
        EXPECT_TRUE(check.accepted) << check.message;
        EXPECT_EQ(program.Dialog().m_packageNotes.size(), listed ? 0u : 1u);
    }
}
