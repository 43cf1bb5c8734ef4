#pragma once
// The USB-serial exchanges of an update run. Each opens the port g_nConnectPort, exchanges
// its frames and closes the port again on every path. They report through their result and
// the log; telling the user is up to the caller.
#include "transfer/HeldImage.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "RUINF" once, before the wait request: the firmware version the unit runs now (without
// the two characters the unit puts in front of it); nothing when the unit does not answer
// within about `waitMs`, or its answer carries no version.
std::optional<std::u16string> ReadUnitFirmwareVersion(uint32_t waitMs);
// How long a unit has to tell its version when it is asked before anything else: one
// request, no retry.
inline constexpr uint32_t kUnitVersionWaitMs = 2000;

// "EWAIT" SEC=120: 0, -1, -10 or -12.
int32_t SendWaitCommand();

// The image and what travels with every block of it. The image was read into memory before
// the run (null: it could not be read), so every block comes from the same bytes whatever
// happens to the file meanwhile.
struct FirmwareJob {
    const HeldImage* image = nullptr;
    int32_t tagN = 0;
    int32_t tagX = 0;
    int32_t tagY = 0;
};
// Written while the blocks go out, for a progress display on another thread.
struct FirmwareProgress {
    std::atomic<int32_t>& imageSize;
    std::atomic<int32_t>& blockCount;
    std::atomic<int32_t>& blockDone; // index of the last accepted block
};
// The image in 4096-byte blocks: 0, -1 (port), -2 (image), -10, -11 or -12.
int32_t SendFirmwareBlocks(const FirmwareJob& job, const FirmwareProgress& progress);

// "EINIT" MODE=RESTART: 1002, -1 or -16.
int32_t SendRestartRequest();

// Waits up to nWaitSec seconds for the restarted unit, reads its version and serial number
// (into `serial`), compares the version with `expected` and sends the warning request:
// 0, -12, -17, -20 or -21.
int32_t ReadBackFirmwareVersion(int32_t nWaitSec, std::u16string_view expected, std::atomic<uint32_t>& serial);
