/*
 * Defines the status and dialog pointer that both threads share.
 */
#include "app/UpdateState.h"

std::atomic<int32_t> g_nUpdateStatus{0};
CVLX730NANEFirmUpdateDlg* g_pMainDlg = nullptr;
