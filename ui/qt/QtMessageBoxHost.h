#pragma once
// Shows the program's message boxes as QMessageBox windows. A box asked for by another
// thread is shown on the GUI thread while the asking thread waits for the answer.
#include "app/Application.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

// Texts of the box buttons, in the language of the resources in use.
struct MessageBoxButtonTexts {
    QString ok = QStringLiteral("OK");
    QString yes = QStringLiteral("&Yes");
    QString no = QStringLiteral("&No");
};

class CQtMessageBoxHost : public QObject, public IMessageBoxHost {
    Q_OBJECT
public:
    // Must be created on the GUI thread.
    explicit CQtMessageBoxHost(MessageBoxButtonTexts texts = {});

    // The window the boxes belong to while it is visible (they are centred on it and
    // block it); boxes without a visible owner are shown on their own.
    void SetOwner(QWidget* owner) { m_owner = owner; }

    int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) override;

private:
    int showOnGuiThread(const QString& caption, const QString& text, uint32_t type);

    MessageBoxButtonTexts m_texts;
    QPointer<QWidget> m_owner;
};
