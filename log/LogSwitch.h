#pragma once
// Whether the diagnostic log is on for this process.
#include <atomic>
#include <cstdint>

// 1 when logging is on (the LogMonitor file was beside the program at start-up).
extern std::atomic<int32_t> g_bLogMonitorFound;
