#pragma once
// The log of a slot's last run, opened from its tile: the slot board's lines in the
// window's language, with a Close button.
#include "station/SlotBoard.h"

#include <QString>

#include <string>

class QDialog;
class QWidget;

// Opens the log of `tile` over `parent`; it deletes itself once closed.
QDialog* openSlotLog(const Tile& tile, QWidget* parent);

// A line of the slot board's log as the window shows it: its words ("unit", the phase, the
// result) translated, the time, serial, percentage and code as they are. A line that is no
// event of the run (a box text of the unit) is shown as it came.
QString slotLogLine(const std::string& line);
