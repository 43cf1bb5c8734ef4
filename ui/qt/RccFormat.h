#pragma once
// Checks a Qt binary resource file (rcc --binary) before it is registered: Qt trusts the
// offsets inside the file, so a truncated or damaged file would be read past its end.
#include <QByteArray>

// True when the header is valid and every tree node, name and data block lies inside the
// file.
bool IsWellFormedRcc(const QByteArray& file);
