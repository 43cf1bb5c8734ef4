#include "ui/qt/UpdateDialogWindow.h"

#include "app/VLX730NANEFirmUpdateDlg.h"
#include "ui/qt/LinkLabel.h"
#include "ui/qt/TitleBarWidth.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {

// Within this many dialog units of the template's right edge a control belongs to that edge;
// within as many of the left edge, to the left one.
constexpr int kEdgeDialogUnits = 10;

// The link control's markup has bare <a> tags; QLabel needs a target to make them links.
QString linkMarkup(QString text)
{
    return text.replace(QStringLiteral("<a>"), QStringLiteral("<a href=\"version\">"));
}

} // namespace

CUpdateDialogWindow::CUpdateDialogWindow(CVLX730NANEFirmUpdateDlg& dlg, const DialogTemplate& tmpl, const QIcon& icon,
                                         bool mayWiden)
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_dlg(dlg), m_template(tmpl),
      m_mayWiden(mayWiden)
{
    // A top-level window of its own (its own taskbar entry) whose title bar has neither a
    // system menu nor a close box: "閉じる" is the way out.
    const QFont font = tmpl.font();
    setFont(font);
    m_units = BaseUnitsOf(font);
    QWidget::setWindowTitle(tmpl.caption);
    setWindowIcon(icon);
    setFixedSize(DialogSizeToPixels(tmpl.size, m_units));

    for (const auto& c : tmpl.controls) createControl(c);
    // Tab order follows the template; widgets that take no focus are skipped by Qt.
    QWidget* previous = nullptr;
    for (const auto& c : tmpl.controls) {
        QWidget* w = m_controls[c.id];
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

CUpdateDialogWindow::~CUpdateDialogWindow()
{
    for (auto& [id, timer] : m_timers) timer->stop();
}

void CUpdateDialogWindow::createControl(const DialogControl& c)
{
    QWidget* w = nullptr;
    switch (c.kind) {
    case DialogControl::Kind::Button: {
        auto* button = new QPushButton(c.text, this);
        button->setAutoDefault(true);
        button->setDefault(c.isDefault);
        if (c.id == IDC_CLOSE) connect(button, &QPushButton::clicked, this, &QDialog::accept);
        if (c.id == 2) connect(button, &QPushButton::clicked, this, &CUpdateDialogWindow::reject);
        if (c.id == IDC_UPDATE)
            connect(button, &QPushButton::clicked, this, [this] { runHandler([this] { m_dlg.OnBnClickedUpdate(); }); });
        w = button;
        break;
    }
    case DialogControl::Kind::Progress: {
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        if (c.id == IDC_PROGRESS) m_progress = bar;
        w = bar;
        break;
    }
    case DialogControl::Kind::Static: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(c.text);
        label->setWordWrap(true);
        label->setAlignment(c.alignment | Qt::AlignTop);
        if (c.id == IDC_MESSAGE) m_message = label;
        w = label;
        break;
    }
    case DialogControl::Kind::Link: {
        auto* link = new CLinkLabel(this);
        link->setText(linkMarkup(c.text));
        link->setAlignment(c.alignment | Qt::AlignTop);
        if (c.id == IDC_VERSION)
            connect(link, &QLabel::linkActivated, this, [this] {
                runHandler([this] {
                    intptr_t result = 0;
                    m_dlg.OnNMClickVersion(&result);
                });
            });
        w = link;
        break;
    }
    }
    w->setObjectName(QStringLiteral("control%1").arg(c.id));
    w->setGeometry(DialogRectToPixels(c.rect, m_units));
    if (!c.visible) w->setVisible(false);
    m_controls[c.id] = w;
}

template <class F> void CUpdateDialogWindow::runHandler(F&& handler)
{
    struct Depth {
        int& n;
        explicit Depth(int& d) : n(d) { ++n; }
        ~Depth() { --n; }
    } depth(m_handlerDepth);
    handler();
}

QWidget* CUpdateDialogWindow::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CUpdateDialogWindow::reject()
{
    if (HandlerActive()) return;
    QDialog::reject();
}

void CUpdateDialogWindow::setWindowTitle(const std::u16string& title)
{
    QWidget::setWindowTitle(QString::fromStdU16String(title));
    fitTexts(windowTitle(), m_message ? m_message->text() : QString());
}

void CUpdateDialogWindow::setMessageText(const std::u16string& text)
{
    if (!m_message) return;
    m_message->setText(QString::fromStdU16String(text));
    fitTexts(windowTitle(), m_message->text());
}

void CUpdateDialogWindow::fitTexts(const QString& title, const QString& text)
{
    if (!m_mayWiden) return;
    const int base = DialogUnitsToPixelsX(m_template.size.width(), m_units);
    // The dialog grows by at most its own width; a longer text would not fit anyway.
    const int limit = base;
    int extra = m_extraWidth;

    extra = std::max(extra, std::min(limit, titleBarWidth(title, *this) - base));

    if (m_message && !text.isEmpty()) {
        const QRect area = DialogRectToPixels(m_template.control(IDC_MESSAGE)->rect, m_units);
        const QFontMetrics fm(m_message->font());
        const auto height = [&](int width) {
            return fm.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
        };
        while (extra < limit && height(area.width() + extra) > area.height()) extra += 4;
    }
    if (extra > m_extraWidth) applyWidth(extra);
}

void CUpdateDialogWindow::applyWidth(int extraPx)
{
    m_extraWidth = extraPx;
    const int width = m_template.size.width();
    for (const auto& c : m_template.controls) {
        QWidget* w = Control(c.id);
        if (!w) continue;
        QRect r = DialogRectToPixels(c.rect, m_units);
        const bool atRight = c.rect.x() + c.rect.width() >= width - kEdgeDialogUnits;
        const bool atLeft = c.rect.x() <= kEdgeDialogUnits;
        if (atRight && atLeft) r.setWidth(r.width() + extraPx);
        else if (atRight) r.translate(extraPx, 0);
        w->setGeometry(r);
    }
    QSize size = DialogSizeToPixels(m_template.size, m_units);
    size.setWidth(size.width() + extraPx);
    setFixedSize(size);
}

std::u16string CUpdateDialogWindow::messageText() const { return m_message ? m_message->text().toStdU16String() : std::u16string{}; }

void CUpdateDialogWindow::enableControl(int id, bool enabled)
{
    QWidget* w = Control(id);
    if (!w) return;
    // A control that loses its focus by being disabled does not pass it on: Qt would move it
    // to the next control (the version link during a run), the original platform leaves it.
    if (!enabled && w->hasFocus()) w->clearFocus();
    w->setEnabled(enabled);
}

void CUpdateDialogWindow::setProgressRange(int low, int high)
{
    if (m_progress) m_progress->setRange(low, high);
}

void CUpdateDialogWindow::setProgressPos(int pos)
{
    // The bar clamps a position outside its range instead of ignoring it.
    if (m_progress) m_progress->setValue(std::clamp(pos, m_progress->minimum(), m_progress->maximum()));
}

void CUpdateDialogWindow::startTimer(uintptr_t id, uint32_t periodMs)
{
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, id] { m_dlg.OnTimer(id); });
    }
    // Starting a running timer again replaces its period and restarts it.
    timer->start(static_cast<int>(std::min<uint32_t>(periodMs, INT32_MAX)));
}

void CUpdateDialogWindow::stopTimer(uintptr_t id)
{
    const auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->stop();
}

void CUpdateDialogWindow::postToDialog(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, [this, call = std::move(call)] { runHandler(call); }, Qt::QueuedConnection);
}

void CUpdateDialogWindow::pumpMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }
