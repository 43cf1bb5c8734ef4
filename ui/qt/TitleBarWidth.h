#pragma once
// How wide a window must be for a window manager to show its title whole. The title bar
// writes the title in its own font, bold and commonly a point larger than the window's;
// for Latin text that is a proportional face, far wider than the half-width Latin of a
// dialog's Japanese font. Beside the title the frame puts its icon, buttons and margins.
#include <QFont>
#include <QString>

class QWidget;

// The title bar's font for `window`: the platform's title font, bold, at least a point
// larger than the window's own font.
QFont titleBarFont(const QWidget& window);

// The width `window` needs so that `title` fits its title bar: the title in the title bar's
// font and what the frame needs beside it.
int titleBarWidth(const QString& title, const QWidget& window);
