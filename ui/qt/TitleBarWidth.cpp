#include "ui/qt/TitleBarWidth.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QWidget>

#include <algorithm>

namespace {

// What a window manager's title bar needs at least besides the title's text: the icon,
// margins and room for its buttons, which it draws whatever the window's hints ask.
constexpr int kFrameAllowancePx = 120;

// What the style's own title bar puts beside the title for the window's flags and icon.
int styleTitleBarChrome(const QWidget& window)
{
    QStyleOptionTitleBar option;
    option.initFrom(&window);
    option.titleBarFlags = window.windowFlags() | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    option.icon = window.windowIcon();
    option.text = window.windowTitle();
    const QStyle* style = window.style();
    option.rect = QRect(0, 0, 2000, style->pixelMetric(QStyle::PM_TitleBarHeight, &option, &window));
    const QRect label = style->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, &window);
    return label.isValid() ? option.rect.width() - label.width() : 0;
}

} // namespace

QFont titleBarFont(const QWidget& window)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const qreal atLeast = window.font().pointSizeF() + 1;
    if (font.pointSizeF() < atLeast) font.setPointSizeF(atLeast);
    return font;
}

int titleBarWidth(const QString& title, const QWidget& window)
{
    const int text = QFontMetrics(titleBarFont(window)).horizontalAdvance(title);
    // The borders the window manager drew around the window, once it has framed it.
    const int borders = std::max(0, window.frameGeometry().width() - window.width());
    return text + std::max(kFrameAllowancePx, styleTitleBarChrome(window)) + borders;
}
