#pragma once
// `vlx730-update info [--serial HEX] [--json] [--record FILE]`: what each connected unit is, which firmware it
// runs and how it is set, for a technician or the support desk, without changing anything on
// it. A unit is asked only under its run lock, as an update would take it, so that nothing
// talks to a unit another run is updating; such a unit is reported busy, not waited for.
// Its firmware version comes from the unit information request on the USB-serial link, its
// settings from the four read commands of the command channel; nothing else is sent.
#include "check/FtpSettingsCheck.h"
#include "ui/terminal/TerminalOptions.h"

#include <cstdint>
#include <optional>
#include <string>

enum class UnitInfoState {
    Read,           // its version and all four settings groups were read
    Busy,           // another run holds it (its run lock, or its port), or no run lock could be taken
    NoAnswer,       // it did not answer in time, or answered without what was asked
    NoAccess,       // this user may not open its tty
    LockUnusable,   // its run lock file cannot serve as a lock
};

// The word of a state in --json: "read", "busy", "no-answer", "no-access", "lock-unusable".
const char* unitInfoStateName(UnitInfoState state);

// What was learned of one unit.
struct UnitInfo {
    UnitInfoState state = UnitInfoState::NoAnswer;
    std::string identity;                   // its run-lock identity: the USB serial number, or "usb-path:..."
    std::string usbPath;                    // udev's ID_PATH of its USB device; empty when unknown
    std::optional<int> slot;                // the slot station.conf gives its port
    uint16_t productId = 0;
    std::optional<std::string> firmwareVersion;
    std::optional<halvik::com::SettingsGroups> settings;
    std::string problem;                    // what went wrong, in English (a path, a command's failure); else empty
};

// One unit as one line of JSON: serial, serial_hex (null when the unit's USB serial is no
// serial number), identity, usb_path, slot, product_id, state, problem, firmware_version,
// settings (the four groups by their parameters, the FTP password only as "set" or "empty";
// null unless read) and advisory (whether HTTP(S) and FTP are both on; null unless read).
std::string unitInfoJson(const UnitInfo& unit);
// One unit as a block of text lines, in the locale's language, with the same facts.
std::string unitInfoText(const UnitInfo& unit);

// The command: one block (or JSON line) per unit on stdout, the exit status of ExitStatus.h.
int runInfoCommand(const TerminalOptions& opts);
