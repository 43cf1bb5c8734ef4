#pragma once
// The production report as one self-contained HTML page: inline CSS (with a stylesheet for
// A4 paper), charts drawn here as inline SVG, each with the table of its figures below it,
// and no scripts, fonts or anything else from outside. Its words are in the language in use;
// every text that came from records is escaped.
#include "station/ReportFigures.h"

#include <string>

// What the report was made from, for its header.
struct ReportSource {
    std::string source;   // the history's path, or the server's host and database
    ReportPeriod period;
    std::string filters;  // the filters beyond the period; empty: none
};

std::string reportHtml(const ReportFigures& figures, const ReportSource& source);

// `text` with &, <, >, " and ' written as references, for HTML text and attribute values.
std::string htmlEscaped(const std::string& text);
