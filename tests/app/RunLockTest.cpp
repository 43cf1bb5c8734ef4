// The run lock: a press owns its unit from discovery to the end of the run, a unit another
// run holds is left alone, and a second dialog is refused while the first one runs.
#include "tests/app/DialogFixture.h"

#include "platform/FileUnitLocks.h"

#include <atomic>
#include <cstdlib>

namespace {

// The real file locks, with a count of the locks held at any moment.
class CountingLocks final : public vlx::UnitLocks {
public:
    std::string identityOfPort(uint16_t port) override { return m_real.identityOfPort(port); }
    vlx::UnitLockResult tryLock(const std::string& identity, std::unique_ptr<vlx::HeldUnitLock>& held) override
    {
        std::unique_ptr<vlx::HeldUnitLock> real;
        const auto r = m_real.tryLock(identity, real);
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
// the dialog thread could be interrupted by the user.
class ProbingView : public ScriptedView {
public:
    std::function<void()> probe;
    int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) override
    {
        if (probe) probe();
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
        EXPECT_EQ(other.tryLock(other.identityOfPort(static_cast<uint16_t>(unit.serialPort())), held),
                  vlx::UnitLockResult::Acquired);
        return held;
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

// A unit in another run's hands is left out of the count, as a port another program holds
// open is: the one free unit is "the single unit" and is updated.
TEST_F(RunLock, WithOneOfTwoUnitsBusyTheFreeOneIsUpdated)
{
    auto& busy = addUnit();
    vlxsim::UnitIdentity second;
    second.serial = 0x00012AB4;
    second.version = "0.90";
    second.versionAfterRestart = "1.00";
    vlxsim::Knobs knobs;
    knobs.restartDownMs = 100;
    auto& free = bed.addUnit(second, knobs);
    const auto other = holdAsAnotherRun(busy);
    press();

    EXPECT_EQ(dlg.m_lastDiscovery, free.serialPort());
    EXPECT_EQ(dlg.m_lastOutcome, RunOutcome::Confirmed);
    EXPECT_TRUE(free.imageComplete());
    EXPECT_TRUE(busy.frames().empty());
    EXPECT_EQ(busy.counters().serialOpens, 0);
}

TEST_F(RunLock, SecondDialogIsRefusedWhileTheFirstOwnsTheUnit)
{
    auto& unit = addUnit({}, "1.01");   // the first run ends at the read-back question
    ScriptedView secondView;
    CVLX730NANEFirmUpdateDlg second(&secondView);
    size_t framesBefore = 0, framesAfter = 0;
    std::optional<int32_t> secondDiscovery;
    bool pressed = false;
    probing.probe = [&] {
        // While the first dialog asks whether to read the version back again.
        if (pressed || probing.boxesCopy().size() != 0 || g_nUpdateStatus.load() != -21) return;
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
    EXPECT_EQ(secondDiscovery, -3);
    EXPECT_EQ(second.m_lastOutcome, RunOutcome::Refused);
    EXPECT_EQ(framesAfter, framesBefore);
    // The second dialog's box, then the first one's question.
    EXPECT_EQ(probingBoxes(), (std::vector<std::u16string>{LoadString(StringId::UnitBusy), versionQuestion()}));
    // Once the first run is over, the unit is free again.
    EXPECT_EQ(locks.held(), 0);
    EXPECT_NE(holdAsAnotherRun(unit), nullptr);
}
