#pragma once
// The history's records as CSV (RFC 4180: CR LF line ends, fields with commas or quotes
// quoted, quotes doubled), one header line and one line per record, oldest first. Control
// characters in a field are escaped as everywhere texts from outside are shown ("\x0a"), so
// no field holds a line break. `vlx730-update history --csv` and the station window's export both write it, so a
// script gets the very file the window writes.
#include "station/RunHistory.h"

#include <string>
#include <vector>

std::string historyCsv(const std::vector<RunRecord>& records);

// One CSV cell of a text from outside: control characters escaped, quoted where it holds a
// comma or a quote, and a formula (=, +, - or @ in front, but a negative number) quoted
// behind an apostrophe so that a spreadsheet shows it rather than runs it.
std::string csvField(const std::string& text);
