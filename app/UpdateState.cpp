#include "app/UpdateState.h"

std::atomic<int32_t> g_bLogMonitorFound{0};
std::atomic<int32_t> g_nUpdateStatus{0};
uint32_t g_hSerialComm = 0;
std::atomic<int32_t> g_nConnectPort{0};
CVLX730NANEFirmUpdateDlg* g_pMainDlg = nullptr;
