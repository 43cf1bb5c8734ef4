// The run lock: a press owns its unit from discovery to the end of the run, a unit another
// run holds is left alone, and a second dialog is refused while the first one runs.
#include "tests/app/DialogFixture.h"

#include "app/Discovery.h"
#include "app/TextFill.h"
#include "platform/FileUnitLocks.h"
#include "platform/Hv730UsbSerialEx.h"
#include "tests/common/LogCapture.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// The real file locks, with a count of the locks held at any moment.
class CountingLocks final : public vlx::UnitLocks {
public:
    std::string identityOfPort(uint16_t port) override { return m_real.identityOfPort(port); }
    using vlx::UnitLocks::tryLock;
    vlx::UnitLockResult tryLock(const std::string& identity, std::unique_ptr<vlx::HeldUnitLock>& held,
                                vlx::UnitLockProblem* problem) override
    {
        std::unique_ptr<vlx::HeldUnitLock> real;
        const auto r = m_real.tryLock(identity, real, problem);
        if (r == vlx::UnitLockResult::Acquired) held = std::make_unique<Counted>(std::move(real), m_held);
        return r;
    }
    int held() const { return m_held.load(); }

private:
    struct Counted final : vlx::HeldUnitLock {
        Counted(std::unique_ptr<vlx::HeldUnitLock> l, std::atomic<int>& c) : lock(std::move(l)), count(c) { ++count; }
        ~Counted() override { --count; }
        std::unique_ptr<vlx::HeldUnitLock> lock;
        std::atomic<int>& count;
    };
    vlx::FileUnitLocks m_real;
    std::atomic<int> m_held{0};
};

// A view that runs a probe at every box and every pump, i.e. at every moment of a run where
// the dialog thread could be interrupted by the user, and another with the text of each box
// just before it is shown.
class ProbingView : public ScriptedView {
public:
    std::function<void()> probe;
    std::function<void(const std::u16string&)> beforeBox;
    int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) override
    {
        if (probe) probe();
        if (beforeBox) beforeBox(text);
        return ScriptedView::showMessageBox(caption, text, type);
    }
    void pumpMessages() override
    {
        if (probe) probe();
        ScriptedView::pumpMessages();
    }
};

std::u16string versionQuestion()
{
    return LoadString(StringId::VersionUnconfirmed) + u"\n\n" + LoadString(StringId::AskVersionRetry);
}

// A unit's run-lock identity: its USB serial number as the sysfs attribute holds it.
std::string lockIdentity(const vlxsim::Unit& unit)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", unit.serial());
    return text;
}

// Where a unit's lock file lies in the test bed's lock folder.
std::string lockFilePath(const vlxsim::Unit& unit)
{
    return std::string(std::getenv("VLX730_LOCK_DIR")) + "/" + vlx::unitLockFileName(lockIdentity(unit));
}

// Ports whose tty this user may not open (EACCES), as the real library reports them.
class DeniedPorts {
public:
    DeniedPorts()
    {
        s_self = this;
        hv730UsbSerialApi().openComm = &openComm;
    }
    ~DeniedPorts()
    {
        hv730UsbSerialApi() = hv730UsbSerialRealApi();
        s_self = nullptr;
    }
    DeniedPorts(const DeniedPorts&) = delete;
    DeniedPorts& operator=(const DeniedPorts&) = delete;
    std::vector<int32_t> ports;

private:
    static int32_t openComm(uint16_t port, int32_t a, int32_t b, int32_t c, uint32_t* handle)
    {
        if (std::find(s_self->ports.begin(), s_self->ports.end(), port) != s_self->ports.end()) return HV730_ERR_ACCESS;
        return hv730UsbSerialRealApi().openComm(port, a, b, c, handle);
    }
    static inline DeniedPorts* s_self = nullptr;
};

} // namespace

class RunLock : public DialogFixture {
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        vlx::setUnitLocks(&locks);
        dlg.SetView(&probing);
        probing.onTimer = [this](uintptr_t id) { dlg.OnTimer(id); };
        theApp().SetMessageBoxHost(&probing);
    }
    void TearDown() override
    {
        vlx::setUnitLocks(nullptr);
        DialogFixture::TearDown();
    }
    // Holds a unit's lock as another run would.
    std::unique_ptr<vlx::HeldUnitLock> holdAsAnotherRun(const vlxsim::Unit& unit)
    {
        vlx::FileUnitLocks other;
        std::unique_ptr<vlx::HeldUnitLock> held;
        EXPECT_EQ(other.tryLock(lockIdentity(unit), held), vlx::UnitLockResult::Acquired);
        return held;
    }
    // Leaves a FIFO where the unit's lock file belongs, as a careless or hostile user might.
    std::string plantUnusableLockFile(const vlxsim::Unit& unit)
    {
        const std::string path = lockFilePath(unit);
        EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
        return path;
    }
    void press()
    {
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.OnBnClickedUpdate();
        probing.runPosted();
    }
    std::vector<std::u16string> probingBoxes() const
    {
        std::vector<std::u16string> texts;
        for (const auto& b : probing.boxesCopy()) texts.push_back(b.text);
        return texts;
    }

    CountingLocks locks;
    ProbingView probing;
};

TEST_F(RunLock, UnitIsKnownByItsUsbSerialNumber)
{
    auto& unit = addUnit();
    std::array<uint8_t, 256> table{};
    ASSERT_EQ(Hv730UsbSerialEx_CheckPort(u"2e4b-0501", table.data()), 0);   // as discovery lists first
    EXPECT_EQ(locks.identityOfPort(static_cast<uint16_t>(unit.serialPort())), "00012AB3");
    EXPECT_EQ(locks.identityOfPort(static_cast<uint16_t>(unit.serialPort() + 1)), "00012AB3");   // its command tty
    EXPECT_EQ(locks.identityOfPort(200), "");
}

struct LockCase {
    const char* name;
    std::string versionAfter;
    bool silentBlock;
    std::deque<int> answers;
    RunOutcome outcome;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class RunLockHeld : public RunLock, public ::testing::WithParamInterface<LockCase> {};

TEST_P(RunLockHeld, FromDiscoveryToTheEndOfTheRunWhateverTheOutcome)
{
    const auto& c = GetParam();
    vlxsim::Knobs knobs;
    if (c.silentBlock) knobs.silentBlocks = {{1, 1}, {1, 2}, {1, 3}};
    addUnit(knobs, c.versionAfter);
    probing.yesNoAnswers = c.answers;
    int probes = 0, unlockedProbes = 0;
    probing.probe = [&] {
        ++probes;
        if (locks.held() != 1) ++unlockedProbes;
    };
    press();
    probing.probe = nullptr;

    EXPECT_EQ(dlg.m_lastOutcome, c.outcome);
    EXPECT_GT(probes, 0);
    EXPECT_EQ(unlockedProbes, 0);
    EXPECT_EQ(locks.held(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    RunLock, RunLockHeld,
    ::testing::Values(LockCase{"ConfirmedWithTheSettingsCheck", "1.00", false, {}, RunOutcome::Confirmed},
                      LockCase{"TransferFails", "1.00", true, {}, RunOutcome::NotConfirmed},
                      LockCase{"AnotherVersionReadBackOnceMore", "1.01", false, {IDYES}, RunOutcome::NotConfirmed}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RunLock, BusyUnitIsRefusedAndNothingIsSentToIt)
{
    auto& unit = addUnit();
    const auto other = holdAsAnotherRun(unit);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();

    EXPECT_EQ(dlg.m_lastDiscovery, -3);
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Refused);
    EXPECT_EQ(probingBoxes(), std::vector<std::u16string>{LoadString(StringId::UnitBusy)});
    EXPECT_EQ(probing.boxesCopy()[0].type, MB_ICONINFORMATION);
    EXPECT_EQ(probing.message, LoadString(StringId::Instruction));
    EXPECT_TRUE(unit.frames().empty());
    EXPECT_EQ(unit.counters().serialOpens, 0);
    EXPECT_EQ(g_nConnectPort.load(), 0);
}

// A lock file that cannot be used (planted by someone else) refuses the unit with a box that
// names the file, instead of moving this run to a lock of its own.
TEST_F(RunLock, UnusableLockFileRefusesTheUnitAndNamesTheFile)
{
    auto& unit = addUnit();
    const std::string planted = plantUnusableLockFile(unit);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();

    EXPECT_EQ(dlg.m_lastDiscovery, Discovery::LockUnusable);
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Refused);
    EXPECT_EQ(probingBoxes(),
              std::vector<std::u16string>{FillTextTemplate(LoadString(StringId::LockUnusable), vlx::fromUtf8(planted))});
    EXPECT_NE(probingBoxes().at(0).find(vlx::fromUtf8(planted)), std::u16string::npos);
    EXPECT_TRUE(unit.frames().empty());
    EXPECT_EQ(unit.counters().serialOpens, 0);
}

// A unit whose tty this user may not open is named in the box, with the ways out, and is
// not reported as missing.
TEST_F(RunLock, UnitWithoutAccessRightsIsNamedInTheBox)
{
    auto& unit = addUnit();
    DeniedPorts denied;
    denied.ports.push_back(unit.serialPort());
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnBnClickedUpdate();

    EXPECT_EQ(dlg.m_lastDiscovery, Discovery::NoAccess);
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Refused);
    const std::u16string tty = u"/dev/ttyACM" + vlx::fromUtf8(std::to_string(unit.serialPort() - 1));
    ASSERT_EQ(probingBoxes(), std::vector<std::u16string>{FillTextTemplate(LoadString(StringId::NoAccess), tty)});
    EXPECT_NE(probingBoxes().at(0).find(tty), std::u16string::npos);
    EXPECT_NE(probingBoxes().at(0).find(u"dialout"), std::u16string::npos);
    EXPECT_EQ(locks.held(), 0);
}

// A unit in another run's hands, or whose lock file cannot be used, is left out of the count,
// as a port another program holds open is: the one free unit is "the single unit" and is
// updated.
class RunLockOneOfTwo : public RunLock, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunLockOneOfTwo, TheFreeUnitIsUpdated)
{
    auto& taken = addUnit();
    vlxsim::UnitIdentity second;
    second.serial = 0x00012AB4;
    second.version = "0.90";
    second.versionAfterRestart = "1.00";
    vlxsim::Knobs knobs;
    knobs.restartDownMs = 100;
    auto& free = bed.addUnit(second, knobs);
    std::unique_ptr<vlx::HeldUnitLock> other;
    if (std::string(GetParam()) == "HeldByAnotherRun") other = holdAsAnotherRun(taken);
    else plantUnusableLockFile(taken);
    press();

    EXPECT_EQ(dlg.m_lastDiscovery, free.serialPort());
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    EXPECT_TRUE(free.imageComplete());
    EXPECT_TRUE(taken.frames().empty());
    EXPECT_EQ(taken.counters().serialOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(RunLock, RunLockOneOfTwo, ::testing::Values("HeldByAnotherRun", "LockFileUnusable"),
                         [](const auto& p) { return std::string(p.param); });

// What discovery makes of units in each state, one state per unit in port order: the codes'
// precedence, the lock file it names, and that no refused unit's port is ever opened.
enum class UnitState { Free, Busy, Unusable, Denied };

struct DiscoveryCase {
    const char* name;
    std::vector<UnitState> units;
    int32_t port;   // a Discovery code, or 0 for "the port of the free unit"
};
void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class RunLockDiscovery : public RunLock, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(RunLockDiscovery, RefusesUnitsItCannotLockWithoutOpeningThem)
{
    const auto& c = GetParam();
    LogCapture log;
    std::vector<vlxsim::Unit*> units;
    std::vector<std::unique_ptr<vlx::HeldUnitLock>> others;
    std::vector<std::string> planted;
    DeniedPorts denied;
    for (size_t i = 0; i < c.units.size(); ++i) {
        auto& unit = bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB3 + static_cast<uint32_t>(i); }));
        units.push_back(&unit);
        if (c.units[i] == UnitState::Busy) others.push_back(holdAsAnotherRun(unit));
        if (c.units[i] == UnitState::Unusable) planted.push_back(plantUnusableLockFile(unit));
        if (c.units[i] == UnitState::Denied) denied.ports.push_back(unit.serialPort());
    }

    const FoundUnit found = FindConnectedUnit();

    const auto freeAt = std::find(c.units.begin(), c.units.end(), UnitState::Free);
    const vlxsim::Unit* freeUnit = freeAt == c.units.end() ? nullptr : units[static_cast<size_t>(freeAt - c.units.begin())];
    EXPECT_EQ(found.port, c.port != 0 ? c.port : freeUnit->serialPort());
    EXPECT_EQ(found.lockProblemPath, found.port == Discovery::LockUnusable ? planted.front() : "");
    EXPECT_EQ(found.deniedTty,
              found.port == Discovery::NoAccess ? "/dev/ttyACM" + std::to_string(denied.ports.front() - 1) : "");
    if (found.port > 0) {
        EXPECT_EQ(locks.held(), 1);
        EXPECT_EQ(found.identity, lockIdentity(*freeUnit));
        ASSERT_TRUE(found.device);
        EXPECT_EQ(found.device->serial, lockIdentity(*freeUnit));
    } else {
        EXPECT_EQ(locks.held(), 0);
        EXPECT_EQ(found.device, std::nullopt);
        // The refused unit is named when it is the only one, so that its record carries it.
        EXPECT_EQ(found.identity, c.units.size() == 1 ? lockIdentity(*units.front()) : "");
    }
    const auto texts = log.texts();
    for (size_t i = 0; i < units.size(); ++i) {
        if (c.units[i] == UnitState::Free) continue;
        SCOPED_TRACE(units[i]->serialPort());
        EXPECT_EQ(units[i]->counters().serialOpens, 0);
        if (c.units[i] != UnitState::Unusable) continue;
        const std::string port = "Port " + std::to_string(units[i]->serialPort()) + ": run lock ";
        EXPECT_NE(std::find(texts.begin(), texts.end(), port + "cannot be used (a FIFO)"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), port + lockFilePath(*units[i])), texts.end());
    }
}

INSTANTIATE_TEST_SUITE_P(
    RunLock, RunLockDiscovery,
    ::testing::Values(
        DiscoveryCase{"OnlyUnitUnusable", {UnitState::Unusable}, Discovery::LockUnusable},
        DiscoveryCase{"UnusableBeatsBusy", {UnitState::Busy, UnitState::Unusable}, Discovery::LockUnusable},
        DiscoveryCase{"OnlyUnitBusy", {UnitState::Busy}, Discovery::UnitBusy},
        DiscoveryCase{"FoundBeatsUnusable", {UnitState::Unusable, UnitState::Free}, 0},
        DiscoveryCase{"SeveralBeatUnusable", {UnitState::Free, UnitState::Unusable, UnitState::Free},
                      Discovery::SeveralUnits},
        DiscoveryCase{"OnlyUnitDenied", {UnitState::Denied}, Discovery::NoAccess},
        DiscoveryCase{"DeniedBeatsBusy", {UnitState::Busy, UnitState::Denied, UnitState::Denied}, Discovery::NoAccess},
        DiscoveryCase{"UnusableBeatsDenied", {UnitState::Denied, UnitState::Unusable}, Discovery::LockUnusable},
        DiscoveryCase{"FoundBeatsDenied", {UnitState::Denied, UnitState::Free}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The lock-file message names the file; the path is put in as it stands, but for control
// characters, which are shown escaped while the template's own line breaks stay.
TEST(TextFill, PutsTheTextInPlaceOfTheFirstPercentSOnly)
{
    struct Case {
        std::u16string templ, text, filled;
    };
    const Case cases[] = {
        {u"lock:\n%s\nremove it", u"/run/lock/vlx730-00012AB3.lock", u"lock:\n/run/lock/vlx730-00012AB3.lock\nremove it"},
        {u"%s and %s, %d%%", u"A", u"A and %s, %d%%"},
        {u"%s", u"/tmp/%s%d%n", u"/tmp/%s%d%n"},
        {u"no place", u"/x", u"no place"},
        {u"%", u"/x", u"%"},
        {u"lock:\n%s\nremove it", u"/tmp/a\nb\x1b[2J", u"lock:\n/tmp/a\\x0ab\\x1b[2J\nremove it"},
        {u"%s", u"\u202e\u009b", u"\\u202e\\u009b"},
    };
    for (const auto& c : cases) EXPECT_EQ(FillTextTemplate(c.templ, c.text), c.filled);
    // Both texts of a two-text template (a unit's version is the second).
    EXPECT_EQ(FillTextTemplate(u"%s < %s\n", u"1.00\r", u"9.0\x1b]0;t\x07"), u"1.00\\x0d < 9.0\\x1b]0;t\\x07\n");
    const std::u16string box = FillTextTemplate(LoadString(StringId::LockUnusable), u"/run/lock/vlx730-00012AB3.lock");
    EXPECT_NE(box.find(u"\n/run/lock/vlx730-00012AB3.lock\n"), std::u16string::npos);
    EXPECT_EQ(box.find(u"%s"), std::u16string::npos);
}

TEST_F(RunLock, SecondDialogIsRefusedWhileTheFirstOwnsTheUnit)
{
    auto& unit = addUnit({}, "1.01");   // the first run ends at the read-back question
    ScriptedView secondView;
    CVLX730NANEFirmUpdateDlg second(&secondView);
    size_t framesBefore = 0, framesAfter = 0;
    std::optional<int32_t> secondDiscovery;
    bool pressed = false;
    // While the first dialog asks whether to read the version back again. Pressing at that
    // box, and not at a pump that happens to see the final status, keeps the second press out
    // of the first run's waiting loop: both dialogs share the process's update status, and a
    // press sets it back to "running".
    probing.beforeBox = [&](const std::u16string& text) {
        if (pressed || text != versionQuestion()) return;
        pressed = true;
        framesBefore = unit.frames().size();
        ASSERT_TRUE(second.OnInitDialog());
        second.OnBnClickedUpdate();
        secondDiscovery = second.m_lastDiscovery;
        framesAfter = unit.frames().size();
    };
    probing.yesNoAnswers = {IDNO};
    press();

    ASSERT_TRUE(pressed);
    EXPECT_EQ(dlg.m_lastFinalStatus.load(), UpdateStatus::VersionMismatch);
    EXPECT_EQ(secondDiscovery, -3);
    EXPECT_EQ(second.m_lastOutcome, RunOutcome::Refused);
    EXPECT_EQ(framesAfter, framesBefore);
    // The second dialog's box, then the first one's question.
    EXPECT_EQ(probingBoxes(), (std::vector<std::u16string>{LoadString(StringId::UnitBusy), versionQuestion()}));
    // Once the first run is over, the unit is free again.
    EXPECT_EQ(locks.held(), 0);
    EXPECT_NE(holdAsAnotherRun(unit), nullptr);
}
