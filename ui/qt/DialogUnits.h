#pragma once
// Dialog units to pixels, computed the way the original platform does it for a dialog
// font: x × average character width / 4 and y × character height / 8, each rounded.
#include <QFont>
#include <QRect>
#include <QSize>

struct DialogBaseUnits {
    int cx = 0; // average character width
    int cy = 0; // character height
};

// Average width of the 52 Latin letters, halved and rounded the platform's way, and the
// font's height, in device-independent pixels.
DialogBaseUnits BaseUnitsOf(const QFont& font);

int DialogUnitsToPixelsX(int x, DialogBaseUnits units);
int DialogUnitsToPixelsY(int y, DialogBaseUnits units);
QRect DialogRectToPixels(const QRect& rect, DialogBaseUnits units);
QSize DialogSizeToPixels(const QSize& size, DialogBaseUnits units);
