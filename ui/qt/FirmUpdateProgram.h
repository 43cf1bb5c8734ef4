#pragma once
// The program put together: resources (a resource package beside the program or the
// built-in ones), the message-box host, the dialog core and its window.
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "ui/qt/DialogResources.h"
#include "ui/qt/QtMessageBoxHost.h"
#include "ui/qt/UpdateDialogWindow.h"

#include <QFont>
#include <QIcon>
#include <QString>

#include <filesystem>
#include <optional>
#include <string>

class CFirmUpdateProgram {
public:
    // Needs a QApplication. The folder is where the resource package is looked for. The
    // texts follow the locale's language unless a resource package brings its own.
    // Trusted keys: the *.pub files of $VLX730_TRUSTED_KEYS when it is set (the only folder),
    // else of the default folders.
    explicit CFirmUpdateProgram(const QString& folder);
    ~CFirmUpdateProgram();
    CFirmUpdateProgram(const CFirmUpdateProgram&) = delete;
    CFirmUpdateProgram& operator=(const CFirmUpdateProgram&) = delete;

    // Start-up and the modal dialog; returns the process's exit code. When the control
    // file is unusable the box has been shown, the window never appears and the code is 0.
    int Run();

    CVLX730NANEFirmUpdateDlg& Dialog() { return m_dlg; }
    CUpdateDialogWindow& Window() { return m_window; }
    const CDialogResources& Resources() const { return m_resources; }
    // The language the locale chose ("" for the program's own texts).
    const std::string& Language() const { return m_language; }

    // What the package check allows of the resource package beside the program: its bytes
    // (read once) when it may be loaded; notListed when a signed package does not list it.
    struct ResourceChoice {
        std::optional<QByteArray> data;
        bool notListed = false;
    };

private:
    std::string m_language; // chosen first: the resources' texts depend on it
    QFont m_previousFont;
    QIcon m_previousIcon;
    std::optional<std::filesystem::path> m_trustedKeyFolder;
    ResourceChoice m_resourceChoice;
    CDialogResources m_resources;
    CQtMessageBoxHost m_boxHost;
    CVLX730NANEFirmUpdateDlg m_dlg;
    CUpdateDialogWindow m_window;
};
