#include "app/Application.h"

#include "app/MessageBox.h"
#include "app/StringTable.h"

int CVLX730NANEFirmUpdateApp::DoMessageBox(const std::u16string& text, uint32_t type, uint32_t /*helpId*/)
{
    // The caption is passed per call, so boxes open on two threads at once both show it.
    const std::u16string caption = LoadString(StringId::AppCaption);
    if (!m_host) return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    return m_host->showMessageBox(caption, text, type);
}

CVLX730NANEFirmUpdateApp& theApp()
{
    static CVLX730NANEFirmUpdateApp app;
    return app;
}

int AfxMessageBox(const std::u16string& text, uint32_t type) { return theApp().DoMessageBox(text, type, 0); }
