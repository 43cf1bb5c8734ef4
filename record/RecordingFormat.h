#pragma once
// The names a recording is written with: one JSON object per line, the header first.
// docs/recordings.md describes the lines; a change of their meaning is a new version.
#include <string_view>

namespace vlxrec {

inline constexpr std::string_view kFormatName = "vlx730-recording";
// Version 1: the first format. A reader takes every version up to this one.
inline constexpr int kFormatVersion = 1;

// Links ("link").
inline constexpr std::string_view kSerialLink = "serial";    // USB-serial link, interface 00
inline constexpr std::string_view kCommandLink = "command";  // command channel, interface 02

// Kinds of line ("ev").
inline constexpr std::string_view kHeader = "header";
inline constexpr std::string_view kSent = "tx";           // a frame the program wrote
inline constexpr std::string_view kReceived = "rx";       // bytes the program read
inline constexpr std::string_view kOpen = "open";         // an open of the link, with its result
inline constexpr std::string_view kClose = "close";
inline constexpr std::string_view kHangUp = "hangup";     // a read or write found the unit gone
inline constexpr std::string_view kUdev = "udev";         // a unit as discovery listed it
inline constexpr std::string_view kUnits = "units";       // the serial numbers the command channel saw
inline constexpr std::string_view kPackage = "package";
inline constexpr std::string_view kOutcome = "outcome";

// What stands in the frame for a secret value.
inline constexpr std::string_view kRedactedMarker = "<redacted>";

} // namespace vlxrec
