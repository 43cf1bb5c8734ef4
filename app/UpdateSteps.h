#pragma once
// The exchanges of an update run as the dialog's worker performs them: the inputs come from
// the dialog's control-file values, and a port or image that cannot be opened is told to the
// user in a box before the result is returned.
#include <cstdint>

// The image named by the control file: 0, -1, -2, -10, -11 or -12. Writes m_nFirmSize,
// m_nBlockCount and m_nBlockDone of g_pMainDlg.
int32_t SendFirmwareImage();
// The restart request: 1002, -1 or -16.
int32_t SendRestartCommand();
