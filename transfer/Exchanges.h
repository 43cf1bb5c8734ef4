#pragma once
// The USB-serial exchanges of an update run. Each opens the port g_nConnectPort, exchanges
// its frames and closes the port again on every path.
#include <cstdint>

// "EWAIT" SEC=120: 0, -1, -10 or -12.
int32_t SendWaitCommand();
// The image in 4096-byte blocks: 0, -1, -2, -10, -11 or -12. Writes m_nFirmSize,
// m_nBlockCount and m_nBlockDone of g_pMainDlg.
int32_t SendFirmwareImage();
// "EINIT" MODE=RESTART: 1002, -1 or -16.
int32_t SendRestartCommand();
// (VerifyFirmwareVersion is a method of the dialog: 0, -12, -17, -20 or -21.)
