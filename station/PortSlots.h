#pragma once
// Slot numbers by physical port. A unit's slot is the USB port it sits in (udev's ID_PATH of
// its USB device), not its device node, so the operator's labels on the hub stay true and a
// unit plugged into the same port always lands on the same slot. station.conf can number
// ports ("slot <ID_PATH> = 3"); every other port gets the lowest number no named port and no
// port seen before holds, when first seen, and keeps it while the program runs.
#include "station/StationConfig.h"

#include <map>
#include <string>
#include <vector>

class PortSlots {
public:
    PortSlots() = default;
    explicit PortSlots(std::map<std::string, int> named);

    // The slot of the port.
    int slotOf(const std::string& port);
    // Every slot named or given so far, lowest first.
    std::vector<int> known() const;
    // The port a slot belongs to; empty when it has none yet.
    std::string portOf(int slot) const;
    bool isNamed(int slot) const;

private:
    std::map<std::string, int> m_named;
    std::map<std::string, int> m_given;
};

// The most units a gang station updates at once (--gang), and so the highest slot number.
constexpr int kLargestGang = 64;
// The highest slot number station.conf may give: a worker's --slot goes up to the largest gang.
constexpr int kMaxNamedSlot = kLargestGang;

// The port names of a station.conf text: lines "slot <ID_PATH> = <number>". A line whose
// number is not 1 to kMaxNamedSlot, or whose number another port already has, gives a
// warning and is ignored. Other keys are left to their readers.
std::map<std::string, int> slotNamesOf(const std::string& text, const std::string& path, std::vector<std::string>& warnings);

// The port names of /etc/vlx730/station.conf and then the user's station.conf; a port
// named in both takes the user's number.
std::map<std::string, int> slotNamesOf(const StationConfig& config, std::vector<std::string>& warnings);
