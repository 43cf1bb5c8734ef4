/*
 * Turns a run's report into one line of JSON and back. Each key the reader takes must keep the
 * name and type the writer gives it. The reader goes through the fields with a jsonfields::Reader
 * that remembers a refusal, and looks at the outcome once at the end, so a bad field means no
 * report at all rather than a partial one.
 */
#include "station/WorkerReport.h"

#include "platform/SerialText.h"
#include "platform/Text.h"
#include "station/JsonFields.h"

namespace {

using jsonfields::numberOrNull;
using jsonfields::textOrNull;

} // namespace

std::string writeWorkerReport(const WorkerReport& report)
{
    picojson::object o;
    // JSON numbers are doubles here, which hold every 32-bit value exactly; 64-bit ones such as
    // the duration are exact up to 2^53.
    o["control"] = picojson::value(static_cast<double>(report.control));
    o["port"] = numberOrNull(report.port);
    o["status"] = numberOrNull(report.status);
    o["serial"] = picojson::value(static_cast<double>(report.serial));
    // For people only: the reader takes the serial from the numeric key and ignores this one.
    o["serial_hex"] = picojson::value(vlx::serialHex(report.serial));
    // Null keeps "not known" apart from false.
    o["advisory"] = report.advisory ? picojson::value(*report.advisory) : picojson::value();
    picojson::array boxes;
    for (const auto& b : report.boxes) boxes.emplace_back(vlx::toUtf8(b));
    o["boxes"] = picojson::value(std::move(boxes));
    o["area"] = picojson::value(vlx::toUtf8(report.area));
    o["history"] = textOrNull(report.historyError);
    o["check"] = textOrNull(report.check);
    o["record"] = textOrNull(report.record);
    o["record_error"] = textOrNull(report.recordError);
    o["reason"] = textOrNull(report.reason);
    o["detail"] = textOrNull(report.detail);
    if (report.signature) {
        picojson::object signer;
        signer["key"] = picojson::value(report.signature->key);
        signer["comment"] = picojson::value(report.signature->comment);
        o["signature"] = picojson::value(std::move(signer));
    } else {
        o["signature"] = picojson::value();
    }
    o["from_version"] = textOrNull(report.fromVersion);
    o["duration_ms"] = report.durationMs ? picojson::value(static_cast<double>(*report.durationMs)) : picojson::value();
    // Unlike the other optional fields, this key is left out rather than written as null.
    if (report.release) o["release"] = picojson::value(static_cast<double>(*report.release));
    return picojson::value(std::move(o)).serialize();
}

std::optional<WorkerReport> readWorkerReport(std::string_view line, std::string& error)
{
    const auto object = jsonfields::objectOfLine(line, error);
    if (!object) return std::nullopt;
    jsonfields::Reader r(*object);
    WorkerReport report;
    // The type given to each call is the field's own, so that a number beyond its range is refused
    // instead of wrapped.
    report.control = r.number<int32_t>("control");
    report.port = r.numberOrNull<int32_t>("port");
    report.status = r.numberOrNull<int32_t>("status");
    report.serial = r.number<uint32_t>("serial");
    report.advisory = r.booleanOrNull("advisory");
    if (const auto* boxes = r.arrayOrNull("boxes")) {
        for (const auto& b : *boxes) {
            if (!b.is<std::string>()) {
                // The refusal is remembered by the reader, so the boxes gathered so far are
                // discarded with the report at the end.
                r.refuse<int>("boxes", "holds a value that is not a string");
                break;
            }
            report.boxes.push_back(vlx::fromUtf8(b.get<std::string>()));
        }
    }
    // A null area and an empty one both read back as an empty text.
    report.area = vlx::fromUtf8(r.textOrNull("area").value_or(""));
    report.historyError = r.textOrNull("history");
    report.check = r.textOrNull("check");
    report.record = r.textOrNull("record");
    report.recordError = r.textOrNull("record_error");
    report.reason = r.textOrNull("reason");
    report.detail = r.textOrNull("detail");
    if (const auto* signer = r.objectOrNull("signature")) {
        jsonfields::Reader s(*signer);
        report.signature = WorkerReport::Signer{s.text("key"), s.text("comment")};
        // The nested object has a reader with its own state. Its error must be carried over to the
        // outer one, or a signer with a bad key would pass the check at the end.
        if (!s.ok()) r.refuse<int>("signature", s.error().c_str());
    }
    report.fromVersion = r.textOrNull("from_version");
    report.release = r.numberOrNull<int64_t>("release");
    report.durationMs = r.numberOrNull<int64_t>("duration_ms");
    if (!r.ok()) {
        error = r.error();
        return std::nullopt;
    }
    return report;
}
