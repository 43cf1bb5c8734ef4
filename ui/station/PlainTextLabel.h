#pragma once
// The labels of the station window and its tiles.
#include <QLabel>
#include <QWidget>

namespace stationui {

// A label of this size and weight, named for tests and style sheets, that shows its text as
// plain text: the texts come from packages, units, workers and the plant's server, and are
// never read as markup.
QLabel* plainTextLabel(QWidget* parent, int pointSize, bool bold, const char* name);

} // namespace stationui
