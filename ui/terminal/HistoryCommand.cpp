#include "ui/terminal/HistoryCommand.h"

#include "platform/SerialText.h"

#include <picojson.h>

#include <cctype>
#include <cstdio>

bool isSerialFilter(const std::string& text)
{
    if (text.empty() || text.size() > 8) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string historyRecordJson(const RunRecord& r)
{
    picojson::object o;
    o["started"] = picojson::value(r.startedUtc);
    o["duration_ms"] = picojson::value(static_cast<double>(r.durationMs));
    o["serial"] = picojson::value(r.serial);
    const auto hex = vlx::serialHexOf(r.serial);
    o["serial_hex"] = hex ? picojson::value(*hex) : picojson::value();
    o["port"] = picojson::value(static_cast<double>(r.port));
    o["control_version"] = picojson::value(r.controlVersion);
    o["image_size"] = picojson::value(static_cast<double>(r.imageSize));
    o["image_sha256"] = picojson::value(r.imageSha256);
    o["status"] = r.status ? picojson::value(static_cast<double>(*r.status)) : picojson::value();
    o["advisory"] = r.advisory ? picojson::value(*r.advisory) : picojson::value();
    o["host"] = picojson::value(r.host);
    o["id"] = picojson::value(r.id);
    o["outcome"] = picojson::value(r.outcome);
    o["check"] = r.check ? picojson::value(*r.check) : picojson::value();
    o["attempt"] = picojson::value(static_cast<double>(r.attempt));
    o["slot"] = r.slot ? picojson::value(static_cast<double>(*r.slot)) : picojson::value();
    return picojson::value(std::move(o)).serialize();
}

std::string historyRecordText(const RunRecord& r)
{
    const std::string status = r.status ? std::to_string(*r.status) : std::string("-");
    const std::string advisory = r.advisory ? (*r.advisory ? "yes" : "no") : "-";
    // A serial in the form people know it; one that is no serial number as it was recorded.
    const std::string serial = r.serial.empty() ? "-" : vlx::serialHexOf(r.serial).value_or(r.serial);
    // The outcome column is as wide as its longest value ("not-confirmed"), so that a
    // `running` record stands out in a column of finished ones.
    char line[512];
    std::snprintf(line, sizeof line, "%s  %-8s  port %-3d  status %-5s  %-13s  %7.1f s  version %s  "
                                     "image %lld bytes %.12s  advisory %s",
                  r.startedUtc.c_str(), serial.c_str(), r.port, status.c_str(),
                  r.outcome.empty() ? "-" : r.outcome.c_str(), static_cast<double>(r.durationMs) / 1000.0,
                  r.controlVersion.c_str(), static_cast<long long>(r.imageSize), r.imageSha256.c_str(),
                  advisory.c_str());
    std::string text = line;
    if (r.check) text += "  check " + *r.check;
    if (r.attempt > 1) text += "  attempt " + std::to_string(r.attempt);
    if (r.slot) text += "  slot " + std::to_string(*r.slot);
    return text + "  host " + r.host;
}
