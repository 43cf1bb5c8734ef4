/*
 * Builds one JSON object from a report and serializes it: UTF-16 texts are converted to UTF-8, and
 * unset optionals become null so that their keys stay present, release excepted.
 */
#include "ui/terminal/TerminalReport.h"

#include "platform/SerialText.h"
#include "platform/Text.h"

#include <picojson.h>

namespace {
template <typename T>
picojson::value numberOrNull(const std::optional<T>& v)
{
    // A value that is present but 0 stays 0; only an unset one gives null. A double holds every
    // 32-bit integer exactly.
    return v ? picojson::value(static_cast<double>(*v)) : picojson::value();
}
} // namespace

std::string FormatTerminalReport(const TerminalReport& report)
{
    picojson::object o;
    o["control"] = picojson::value(static_cast<double>(report.control));
    o["port"] = numberOrNull(report.port);
    o["status"] = numberOrNull(report.status);
    o["serial"] = picojson::value(static_cast<double>(report.serial));
    o["serial_hex"] = picojson::value(vlx::serialHex(report.serial));
    // Passed as a bool, since numberOrNull would turn true into 1.
    o["advisory"] = report.advisory ? picojson::value(*report.advisory) : picojson::value();
    picojson::array boxes;
    for (const auto& b : report.boxes) boxes.emplace_back(vlx::toUtf8(b));
    o["boxes"] = picojson::value(std::move(boxes));
    o["area"] = picojson::value(vlx::toUtf8(report.area));
    const auto textOrNull = [](const std::optional<std::string>& t) { return t ? picojson::value(*t) : picojson::value(); };
    o["history"] = textOrNull(report.historyError);
    o["check"] = textOrNull(report.check);
    o["record"] = textOrNull(report.record);
    o["record_error"] = textOrNull(report.recordError);
    o["reason"] = textOrNull(report.reason);
    if (report.signature) {
        picojson::object signer;
        signer["key"] = picojson::value(report.signature->key);
        signer["comment"] = picojson::value(report.signature->comment);
        o["signature"] = picojson::value(std::move(signer));
    } else {
        o["signature"] = picojson::value();
    }
    o["from_version"] = textOrNull(report.fromVersion);
    // As a double, the number is exact up to 2^53.
    if (report.release) o["release"] = picojson::value(static_cast<double>(*report.release));
    // Without prettifying, line breaks inside texts are escaped, so the result stays one line;
    // keys come out sorted by name, not in the order set above.
    return picojson::value(std::move(o)).serialize();
}
