#include "station/HistoryCsv.h"

#include "platform/ShownText.h"

namespace {

// A text a spreadsheet would read as a formula (=, +, - or @ in front); a negative number
// (a status, a discovery code) is a number.
bool looksLikeFormula(const std::string& v)
{
    if (v.empty() || std::string("=+-@").find(v[0]) == std::string::npos) return false;
    return !(v[0] == '-' && v.size() > 1 && v.find_first_not_of("0123456789", 1) == std::string::npos);
}

std::string field(const std::string& text)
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

} // namespace

std::string historyCsv(const std::vector<RunRecord>& records)
{
    std::string csv = "id,started_utc,duration_ms,serial,port,control_version,image_size,image_sha256,status,advisory,"
                      "outcome,check,attempt,slot,host,release\r\n";
    for (const auto& r : records) {
        const std::string fields[] = {
            r.id,
            r.startedUtc,
            std::to_string(r.durationMs),
            r.serial,
            std::to_string(r.port),
            r.controlVersion,
            std::to_string(r.imageSize),
            r.imageSha256,
            r.status ? std::to_string(*r.status) : std::string(),
            r.advisory ? (*r.advisory ? "true" : "false") : std::string(),
            r.outcome,
            r.check.value_or(""),
            std::to_string(r.attempt),
            r.slot ? std::to_string(*r.slot) : std::string(),
            r.host,
            r.releaseId ? std::to_string(*r.releaseId) : std::string(),
        };
        bool first = true;
        for (const auto& f : fields) {
            if (!first) csv += ',';
            first = false;
            csv += field(f);
        }
        csv += "\r\n";
    }
    return csv;
}
