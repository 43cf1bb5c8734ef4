#pragma once
// The results of the USB-serial exchanges and of a whole update run, and the state of the
// link the exchanges share.
#include <atomic>
#include <cstdint>

// Handle of the USB-serial port while an exchange runs.
extern uint32_t g_hSerialComm;
// Port number (1..256) of the single unit found by discovery.
extern std::atomic<int32_t> g_nConnectPort;

// Every value g_nUpdateStatus and the exchanges feeding it can take.
namespace UpdateStatus {
inline constexpr int32_t Success = 0;
inline constexpr int32_t Running = 1000;            // a press of the button, transfer in progress
inline constexpr int32_t Restarting = 1002;         // restart request written
inline constexpr int32_t OpenFailed = -1;           // the port did not open
inline constexpr int32_t ImageUnreadable = -2;      // the image file did not open
inline constexpr int32_t BlockWriteFailed = -10;    // a block (or the wait request) could not be written
inline constexpr int32_t BlockNoReply = -11;        // the unit did not answer a block
inline constexpr int32_t ReplyRejected = -12;       // a reply was missing or not accepted
inline constexpr int32_t RestartWriteFailed = -16;  // the restart request could not be written
inline constexpr int32_t RebootTimeout = -17;       // no unit information before the deadline
inline constexpr int32_t VersionMissing = -20;      // the unit reported no firmware version
inline constexpr int32_t VersionMismatch = -21;     // the unit reports another version

// The waiting loop ends once the status is neither Running nor Restarting.
inline constexpr bool isFinal(int32_t s) { return s != Running && s != Restarting; }
// Codes reported with string 1010 (repeat the update).
inline constexpr bool isTransferFailure(int32_t s) { return s == BlockWriteFailed || s == BlockNoReply || s == ReplyRejected; }
// Codes that offer to repeat the version read-back.
inline constexpr bool isUnconfirmedVersion(int32_t s)
{
    return s == RestartWriteFailed || s == RebootTimeout || s == VersionMissing || s == VersionMismatch;
}
} // namespace UpdateStatus
