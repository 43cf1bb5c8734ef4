#pragma once
// The update dialog as a Qt window: builds the controls of dialog template 102, forwards
// the user's actions to the dialog core and carries out the core's requests on the window.
#include "app/DialogView.h"
#include "ui/qt/DialogTemplate.h"
#include "ui/qt/DialogUnits.h"

#include <QDialog>
#include <QIcon>

#include <map>

class CVLX730NANEFirmUpdateDlg;
class QLabel;
class QProgressBar;
class QTimer;

class CUpdateDialogWindow : public QDialog, public IDialogView {
    Q_OBJECT
public:
    // With mayWiden the dialog grows wider than the template where its title or a text of
    // the message area needs it (longer texts of another language); controls at the right
    // edge move with it, controls spanning the dialog stretch. Otherwise the layout is kept.
    CUpdateDialogWindow(CVLX730NANEFirmUpdateDlg& dlg, const DialogTemplate& tmpl, const QIcon& icon,
                        bool mayWiden = false);
    ~CUpdateDialogWindow() override;

    // IDialogView
    void setWindowTitle(const std::u16string& title) override;
    void setMessageText(const std::u16string& text) override;
    std::u16string messageText() const override;
    void enableControl(int id, bool enabled) override;
    void setProgressRange(int low, int high) override;
    void setProgressPos(int pos) override;
    void startTimer(uintptr_t id, uint32_t periodMs) override;
    void stopTimer(uintptr_t id) override;
    void postToDialog(std::function<void()> call) override;
    void pumpMessages() override;

    // The control with a template id (-1 for the unnamed static text), or null.
    QWidget* Control(int id) const;
    DialogBaseUnits BaseUnits() const { return m_units; }
    // True while one of the core's handlers runs (an update run, a box it shows).
    bool HandlerActive() const { return m_handlerDepth > 0; }

public slots:
    // The cancel command (Escape, the hidden cancel button, a close request from the window
    // manager). It ends the dialog as the platform's default does, except while a handler
    // runs: ending the dialog in the middle of an update would leave the unit half-written.
    void reject() override;

private:
    void createControl(const DialogControl& c);
    // Widens the dialog until `title` fits a title bar and `text` the message area.
    void fitTexts(const QString& title, const QString& text);
    void applyWidth(int extraPx);
    template <class F> void runHandler(F&& handler);

    CVLX730NANEFirmUpdateDlg& m_dlg;
    DialogBaseUnits m_units;
    std::map<int, QWidget*> m_controls;
    QProgressBar* m_progress = nullptr;
    QLabel* m_message = nullptr;
    std::map<uintptr_t, QTimer*> m_timers;
    int m_handlerDepth = 0;
    DialogTemplate m_template;
    bool m_mayWiden = false;
    int m_extraWidth = 0; // pixels added to the template's width
};
