#pragma once
// State shared by the dialog thread and the update worker thread, and the status codes.
#include "log/LogSwitch.h"
#include "transfer/UpdateStatus.h"

#include <atomic>
#include <cstdint>

class CVLX730NANEFirmUpdateDlg;

// Progress and outcome of an update run; written by the worker, polled by the dialog.
extern std::atomic<int32_t> g_nUpdateStatus;
// The one dialog.
extern CVLX730NANEFirmUpdateDlg* g_pMainDlg;
