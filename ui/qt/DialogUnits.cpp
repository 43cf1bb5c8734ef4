#include "ui/qt/DialogUnits.h"

#include <QFontMetrics>

namespace {

// a × b / c rounded to the nearest integer, halves away from zero.
int mulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

} // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font)
{
    const QFontMetrics fm(font);
    const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(alphabet / 26 + 1) / 2, fm.height()};
}

int DialogUnitsToPixelsX(int x, DialogBaseUnits units) { return mulDiv(x, units.cx, 4); }
int DialogUnitsToPixelsY(int y, DialogBaseUnits units) { return mulDiv(y, units.cy, 8); }

QRect DialogRectToPixels(const QRect& rect, DialogBaseUnits units)
{
    // Position and size are converted separately, as the dialog manager does.
    return {DialogUnitsToPixelsX(rect.x(), units), DialogUnitsToPixelsY(rect.y(), units),
            DialogUnitsToPixelsX(rect.width(), units), DialogUnitsToPixelsY(rect.height(), units)};
}

QSize DialogSizeToPixels(const QSize& size, DialogBaseUnits units)
{
    return {DialogUnitsToPixelsX(size.width(), units), DialogUnitsToPixelsY(size.height(), units)};
}
