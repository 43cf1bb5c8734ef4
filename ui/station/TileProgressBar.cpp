#include "ui/station/TileProgressBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kGroove(0xF5, 0xF5, 0xF5);
const QColor kFill(0x26, 0x32, 0x38);
const QColor kBorder(0x21, 0x21, 0x21);
const QColor kTextOnGroove(Qt::black);
const QColor kTextOnFill(Qt::white);
constexpr qreal kRadius = 3;

} // namespace

TileProgressBar::TileProgressBar(QWidget* parent) : QProgressBar(parent)
{
    QFont f = font();
    f.setBold(true);
    setFont(f);
}

QSize TileProgressBar::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("100%")) * 3, fm.height() + 6};
}

QSize TileProgressBar::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("100%")) + 8, fm.height() + 4};
}

void TileProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath groove;
    groove.addRoundedRect(outer, kRadius, kRadius);
    p.fillPath(groove, kGroove);

    const int span = maximum() - minimum();
    const qreal fraction = span > 0 ? std::clamp(qreal(value() - minimum()) / span, 0.0, 1.0) : 0.0;
    // One boundary for the fill and for the text's colours, so that no glyph is split where
    // the fill is not.
    // The boundary sits on a device pixel, so that the two clips below neither overlap nor
    // leave a column between them on a screen of any density.
    const qreal dpr = p.device()->devicePixelRatioF();
    const qreal edge = std::round((outer.left() + outer.width() * fraction) * dpr) / dpr;
    const QRectF filled(QPointF(outer.left(), outer.top()), QPointF(edge, outer.bottom()));
    p.save();
    p.setClipRect(filled);
    p.fillPath(groove, kFill);
    p.restore();
    p.setPen(QPen(kBorder, 1));
    p.drawPath(groove);

    if (!isTextVisible()) return;
    const QString label = text();
    p.save();
    p.setClipRect(QRectF(filled.right(), outer.top(), outer.right() - filled.right(), outer.height()));
    p.setPen(kTextOnGroove);
    p.drawText(rect(), Qt::AlignCenter, label);
    p.restore();
    if (fraction <= 0) return;
    p.setClipRect(filled);
    p.setPen(kTextOnFill);
    p.drawText(rect(), Qt::AlignCenter, label);
}
