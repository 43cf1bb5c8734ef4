#include "app/VLX730NANEFirmUpdateDlg.h"

CVLX730NANEFirmUpdateDlg::CVLX730NANEFirmUpdateDlg(IDialogView* view) : m_view(view) {}

CVLX730NANEFirmUpdateDlg::~CVLX730NANEFirmUpdateDlg()
{
    if (m_worker.joinable()) m_worker.join();
}
