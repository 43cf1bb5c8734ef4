// The unit watch on the virtual units' bed: what it knows of the units comes from udev's
// events, so a station that sees units plugged and pulled reads every tty only at its start,
// and again only once events were lost.
#include "platform/Clock.h"
#include "sim/VirtualUnit.h"
#include "station/GangSupervisor.h"
#include "station/UnitWatch.h"
#include "tests/common/GangWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

vlxsim::Unit& addUnit(vlxsim::TestBed& bed, uint32_t serial)
{
    return bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) { u.serial = serial; }));
}

std::set<std::string> serialsOf(const std::optional<std::vector<UnitWatch::Unit>>& units)
{
    std::set<std::string> serials;
    for (const auto& u : units.value_or(std::vector<UnitWatch::Unit>{})) serials.insert(u.serial);
    return serials;
}

// Pulls each unit when the station asks for it after its first run, and plugs it back once the
// station has seen it gone, so that every unit is updated in two pluggings; stops the station
// after the last run.
class PullingDisplay final : public GangDisplay {
public:
    PullingDisplay(std::map<std::string, vlxsim::Unit*> units, std::function<void()> stop)
        : m_units(std::move(units)), m_stop(std::move(stop))
    {
    }
    void slotChanged(const GangSlot&) override {}
    void slotFinished(const GangSlot& slot) override
    {
        if (slot.quiet) return;
        ++runsOf[slot.serial];
        if (std::all_of(m_units.begin(), m_units.end(), [&](const auto& u) { return runsOf[u.first] == 2; })) m_stop();
    }
    void notice(const std::string& text) override
    {
        const std::string unplug = "unplug unit ";
        if (text.rfind(unplug, 0) != 0) return;
        const std::string serial = text.substr(unplug.size());
        if (runsOf[serial] != 1 || !m_pulled.insert(serial).second) return;
        m_units.at(serial)->unplug();
        m_away.insert(serial);
    }
    void workerEvent(const GangSlot&, const std::string&) override {}
    void tick() override {}
    void unitsAttached(const std::vector<UnitWatch::Unit>& units) override
    {
        for (auto it = m_away.begin(); it != m_away.end();) {
            const bool seen = std::any_of(units.begin(), units.end(), [&](const auto& u) { return u.serial == *it; });
            if (seen) {
                ++it;
                continue;
            }
            m_units.at(*it)->replug();
            it = m_away.erase(it);
        }
    }

    std::map<std::string, int> runsOf;

private:
    std::map<std::string, vlxsim::Unit*> m_units;
    std::function<void()> m_stop;
    std::set<std::string> m_pulled;   // pulled once already
    std::set<std::string> m_away;     // pulled, not seen gone by the station yet
};

} // namespace

TEST(UnitWatchOnTheBed, AStationWhoseUnitsArePluggedAndPulledScansOnlyAtItsStart)
{
    vlx::ScaledClock clock{100.0};
    vlx::ScopedClock useClock{clock};
    vlxsim::TestBed bed;
    const std::map<std::string, vlxsim::Unit*> units = {
        {"00000021", &addUnit(bed, 0x21)}, {"00000022", &addUnit(bed, 0x22)}, {"00000023", &addUnit(bed, 0x23)}};
    UnitWatch watch;
    ASSERT_TRUE(watch.ok());
    UdevGangUnits gangUnits(watch);

    GangSettings settings;
    settings.slots = 2;   // fewer slots than units: freed slots are looks of their own
    settings.program = VLX_FAKE_GANG_WORKER;
    settings.deadlineMs = 60'000;
    GangSupervisor* gang = nullptr;
    PullingDisplay display(units, [&] { gang->interrupt(SIGINT); });
    GangSupervisor supervisor(settings, gangUnits, display, nullptr);
    gang = &supervisor;
    testsupport::GangWatchdog watchdog(supervisor);
    ASSERT_TRUE(supervisor.run());
    EXPECT_FALSE(watchdog.finish()) << "the station did not see every unit pulled and plugged in again";

    EXPECT_EQ(display.runsOf, (std::map<std::string, int>{{"00000021", 2}, {"00000022", 2}, {"00000023", 2}}));
    EXPECT_EQ(watch.fullScans(), 1u);
}

TEST(UnitWatchOnTheBed, LostEventsAreMadeUpForByOneScan)
{
    vlxsim::TestBed bed;
    vlxsim::Unit& first = addUnit(bed, 0x31);
    addUnit(bed, 0x32);
    UnitWatch watch;
    ASSERT_TRUE(watch.ok());

    EXPECT_EQ(serialsOf(watch.attachedUnits()), (std::set<std::string>{"00000031", "00000032"}));
    first.unplug();
    EXPECT_EQ(serialsOf(watch.attachedUnits()), (std::set<std::string>{"00000032"}));
    EXPECT_EQ(watch.fullScans(), 1u);

    // What the queue held when it overflowed is gone: the unit's return is found by a scan.
    watch.eventsLost();
    first.replug();
    watch.drain();
    EXPECT_EQ(serialsOf(watch.attachedUnits()), (std::set<std::string>{"00000031", "00000032"}));
    EXPECT_EQ(watch.fullScans(), 2u);
    first.unplug();
    EXPECT_EQ(watch.unitPresence("00000031"), UnitWatch::Presence::None);
    EXPECT_EQ(watch.unitPresence("00000032"), UnitWatch::Presence::Ready);
    EXPECT_EQ(watch.fullScans(), 2u);
}
