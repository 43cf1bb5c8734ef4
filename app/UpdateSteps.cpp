/*
 * Wraps the transfer exchanges for the worker thread, which calls the image step first and the
 * restart step only after it returns 0.
 */
#include "app/UpdateSteps.h"

#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "transfer/Exchanges.h"

int32_t SendFirmwareImage()
{
    // g_pMainDlg must point to the dialog before the worker starts.
    CVLX730NANEFirmUpdateDlg& dlg = *g_pMainDlg;
    const FirmwareJob job{dlg.FirmwareImage().get(), dlg.m_nTagN, dlg.m_nTagX, dlg.m_nTagY};
    const int32_t result = SendFirmwareBlocks(job, {dlg.m_nFirmSize, dlg.m_nBlockCount, dlg.m_nBlockDone});
    // Other negative codes get no box here; ReportResult tells them later.
    if (result == UpdateStatus::OpenFailed) AfxMessageBox(LoadString(StringId::UsbOpenError), MB_OK);
    if (result == UpdateStatus::ImageUnreadable) AfxMessageBox(LoadString(StringId::ImageUnreadable), MB_OK);
    return result;
}

int32_t SendRestartCommand()
{
    const int32_t result = SendRestartRequest();
    if (result == UpdateStatus::OpenFailed) AfxMessageBox(LoadString(StringId::UsbOpenError), MB_OK);
    return result;
}
