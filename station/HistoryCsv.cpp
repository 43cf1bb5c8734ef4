#include "station/HistoryCsv.h"

#include "platform/ShownText.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace {

// A text a spreadsheet would read as a formula (=, +, - or @ in front); a negative number
// (a status, a discovery code) is a number.
bool looksLikeFormula(const std::string& v)
{
    if (v.empty() || std::string("=+-@").find(v[0]) == std::string::npos) return false;
    return !(v[0] == '-' && v.size() > 1 && v.find_first_not_of("0123456789", 1) == std::string::npos);
}

} // namespace

std::string csvField(const std::string& text)
{
    // The texts come from units, control files and other stations: their control characters
    // are escaped, so that a record stays one line even for a reader that splits at every
    // line break, and a cell cannot drive the terminal it is printed on.
    const std::string value = vlx::shownText(text);
    // A formula is quoted and led by an apostrophe, so that a serial or a host name is
    // never run as a formula by whoever opens the file.
    const bool formula = looksLikeFormula(value);
    if (!formula && value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string out = "\"";
    if (formula) out += '\'';
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

std::string textOf(const std::string& text) { return text; }
std::string textOf(int64_t n) { return std::to_string(n); }
std::string textOf(int n) { return std::to_string(n); }
std::string textOf(bool b) { return b ? "true" : "false"; }
template <typename T> std::string textOf(const std::optional<T>& v)
{
    return v ? textOf(*v) : std::string();
}

// A column of the CSV: its name and the text of a record's value.
struct CsvColumn {
    int place;
    const char* name;
    std::function<std::string(const RunRecord&)> text;
};

// The record's fields the CSV holds, in the order of their places.
const std::vector<CsvColumn>& csvColumns()
{
    static const std::vector<CsvColumn> columns = [] {
        std::vector<CsvColumn> out;
        runrecord::forEachField([&](const auto& f) {
            if (!f.csv) return;
            const auto member = f.member;
            out.push_back({f.csvPlace, f.csv, [member](const RunRecord& r) { return textOf(r.*member); }});
        });
        std::sort(out.begin(), out.end(), [](const CsvColumn& a, const CsvColumn& b) { return a.place < b.place; });
        return out;
    }();
    return columns;
}

} // namespace

std::string historyCsv(const std::vector<RunRecord>& records)
{
    const auto& columns = csvColumns();
    std::string csv;
    for (size_t i = 0; i < columns.size(); ++i) csv += (i ? "," : "") + std::string(columns[i].name);
    csv += "\r\n";
    for (const auto& r : records) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i) csv += ',';
            csv += csvField(columns[i].text(r));
        }
        csv += "\r\n";
    }
    return csv;
}
