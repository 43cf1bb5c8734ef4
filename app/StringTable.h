#pragma once
// The program's texts, by number. The built-in table is Japanese; the catalog of the
// locale's language (platform/Language.h) translates it, and a resource package can
// replace both (a string missing from a loaded package is then empty text).
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace StringId {
inline constexpr int AppCaption = 500;         // caption of every message box
inline constexpr int Instruction = 501;
inline constexpr int FtpHttpAdvisory = 503;
inline constexpr int NoUnit = 1000;
inline constexpr int SeveralUnits = 1001;
inline constexpr int ControlFileBad = 1002;
inline constexpr int UpdateFailed = 1003;      // "%d"
inline constexpr int UpdateSucceeded = 1004;
inline constexpr int ImageUnreadable = 1005;
inline constexpr int UsbOpenError = 1006;
inline constexpr int Updating = 1007;
inline constexpr int Restarting = 1009;
inline constexpr int UpdateFailedRetry = 1010; // "%d"
inline constexpr int VersionUnconfirmed = 1011;
inline constexpr int AskVersionRetry = 1012;
inline constexpr int UnitBusy = 1013;          // the unit is held by another run
inline constexpr int LockUnusable = 1014;      // "%s": the unit's lock file cannot be used
inline constexpr int NoAccess = 1015;      // "%s": the unit's tty exists, but the user may not open it
// The package check's refusals, and what the version box says of the package's signer.
inline constexpr int PackageSignatureMissing = 1016;
inline constexpr int PackageSignatureInvalid = 1017;
inline constexpr int PackageKeyUntrusted = 1018;
inline constexpr int PackageFileMismatch = 1019;   // "%s": the first file that is not as listed
inline constexpr int PackageUnsafeName = 1020;
inline constexpr int TrustedKeysUnusable = 1021;   // "%s": the trusted-key folder named
inline constexpr int PackageSignedBy = 1022;       // "%s": trusted comment and key ID, or the key ID
inline constexpr int PackageNotSigned = 1023;
inline constexpr int ResourcePackageNotListed = 1024; // "%s": the resource package's file name
inline constexpr int DowngradeRefused = 1025;     // "%s" the package's version, "%s" the unit's
inline constexpr int BelowMinimumVersion = 1026;  // "%s" the package's version, "%s" the station's minimum
inline constexpr int TrustedKeysUntrustworthy = 1027; // "%s": the key folder or file that cannot be relied on
inline constexpr int ControlFileUnusable = 1028;  // the control file is there, but no small regular file
} // namespace StringId

// The built-in text of an id, or nothing when the program has no such string.
std::optional<std::u16string> BuiltinString(int id);
// Every id of the built-in table, in ascending order.
const std::vector<int>& BuiltinStringIds();

// Replaces where strings come from (for example a loaded resource package); an empty
// function restores the built-in table. The source returns nothing for a missing id.
using StringSource = std::function<std::optional<std::u16string>(int)>;
void SetStringSource(StringSource source);

// The text of a string id; empty text when no such string can be found.
std::u16string LoadString(int id);
