#include "ui/qt/QtMessageBoxHost.h"

#include "app/MessageBox.h"
#include "ui/qt/TitleBarWidth.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace {

QMessageBox::Icon iconOf(uint32_t type)
{
    // The button bits are masked off first: 0x24, Yes/No with a question icon, leaves 0x20.
    switch (type & MB_ICONMASK) {
    case 0x10: return QMessageBox::Critical;
    case 0x20: return QMessageBox::Question;
    case 0x30: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

// A Yes/No box has no cancel answer: Escape and the window's close request are ignored,
// so the user has to pick one of the two buttons.
class CYesNoBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Escape) return;
        QMessageBox::keyPressEvent(e);
    }
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

} // namespace

CQtMessageBoxHost::CQtMessageBoxHost(MessageBoxButtonTexts texts) : m_texts(std::move(texts)) {}

int CQtMessageBoxHost::showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type)
{
    const QString qCaption = QString::fromStdU16String(caption);
    const QString qText = QString::fromStdU16String(text);
    // This test must come first, because a blocking queued call to the thread's own event loop
    // would deadlock.
    if (QThread::currentThread() == thread()) return showOnGuiThread(qCaption, qText, type);
    int answer = IDOK;
    // Capturing by reference works because the caller's locals stay alive while it waits.
    QMetaObject::invokeMethod(
        this, [&] { return showOnGuiThread(qCaption, qText, type); }, Qt::BlockingQueuedConnection, &answer);
    return answer;
}

int CQtMessageBoxHost::showOnGuiThread(const QString& caption, const QString& text, uint32_t type)
{
    QWidget* owner = m_owner && m_owner->isVisible() ? m_owner.data() : nullptr;
    const bool yesNo = (type & MB_TYPEMASK) == MB_YESNO;
    std::unique_ptr<QMessageBox> box = yesNo ? std::make_unique<CYesNoBox>(owner) : std::make_unique<QMessageBox>(owner);
    box->setWindowTitle(caption);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconOf(type));
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);

    QPushButton* yes = nullptr;
    if (yesNo) {
        box->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        yes = box->addButton(m_texts.yes, QMessageBox::YesRole);
        QPushButton* no = box->addButton(m_texts.no, QMessageBox::NoRole);
        box->setDefaultButton(yes);
        box->setEscapeButton(no); // keeps the box from looking for one; Escape is ignored anyway
    } else {
        QPushButton* ok = box->addButton(m_texts.ok, QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        box->setEscapeButton(ok);
    }
    // Qt widens a box for its title as the box's own font writes it; the title bar writes it
    // wider. A row of that width below the others keeps the title whole.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        const QMargins margins = grid->contentsMargins();
        const int width = titleBarWidth(caption, *box) - margins.left() - margins.right();
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box->exec();
    if (!yesNo) return IDOK;
    return box->clickedButton() == yes ? IDYES : IDNO;
}
