#include "ui/qt/FirmUpdateProgram.h"

#include "app/Application.h"
#include "platform/Language.h"
#include "app/UpdateState.h"

#include <QApplication>

namespace {

MessageBoxButtonTexts boxButtons(const DialogTemplate& tmpl) { return {tmpl.okText, tmpl.yesText, tmpl.noText}; }

} // namespace

CFirmUpdateProgram::CFirmUpdateProgram(const QString& folder)
    : m_language(vlx::UseLocaleLanguage()),
      m_previousFont(QApplication::font()),
      m_previousIcon(QApplication::windowIcon()),
      m_resources(folder),
      m_boxHost(boxButtons(m_resources.Template())),
      m_window(m_dlg, m_resources.Template(), m_resources.Icon(), m_resources.MayWidenLayout())
{
    // Boxes use the dialog's font too, so their Japanese text matches the window's.
    QApplication::setFont(m_resources.Template().font());
    QApplication::setWindowIcon(m_resources.Icon());
    m_dlg.SetView(&m_window);
    m_boxHost.SetOwner(&m_window);
    theApp().SetMessageBoxHost(&m_boxHost);
    g_pMainDlg = &m_dlg;
}

CFirmUpdateProgram::~CFirmUpdateProgram()
{
    theApp().SetMessageBoxHost(nullptr);
    m_dlg.SetView(nullptr);
    QApplication::setFont(m_previousFont);
    QApplication::setWindowIcon(m_previousIcon);
    vlx::SetTranslationCatalog(nullptr, "");
}

int CFirmUpdateProgram::Run()
{
    if (!m_dlg.OnInitDialog()) return 0;
    m_window.exec();
    return 0;
}
