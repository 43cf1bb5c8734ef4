#include "ui/terminal/HistoryCommand.h"

#include <picojson.h>

#include <cstdio>

std::string historyRecordJson(const RunRecord& r)
{
    picojson::object o;
    o["started"] = picojson::value(r.startedUtc);
    o["duration_ms"] = picojson::value(static_cast<double>(r.durationMs));
    o["serial"] = picojson::value(r.serial);
    o["port"] = picojson::value(static_cast<double>(r.port));
    o["control_version"] = picojson::value(r.controlVersion);
    o["image_size"] = picojson::value(static_cast<double>(r.imageSize));
    o["image_sha256"] = picojson::value(r.imageSha256);
    o["status"] = r.status ? picojson::value(static_cast<double>(*r.status)) : picojson::value();
    o["advisory"] = r.advisory ? picojson::value(*r.advisory) : picojson::value();
    o["host"] = picojson::value(r.host);
    return picojson::value(std::move(o)).serialize();
}

std::string historyRecordText(const RunRecord& r)
{
    const std::string status = r.status ? std::to_string(*r.status) : std::string("-");
    const std::string advisory = r.advisory ? (*r.advisory ? "yes" : "no") : "-";
    char line[512];
    std::snprintf(line, sizeof line, "%s  %-8s  port %-3d  status %-5s  %7.1f s  version %s  image %lld bytes %.12s  "
                                     "advisory %s  host %s",
                  r.startedUtc.c_str(), r.serial.empty() ? "-" : r.serial.c_str(), r.port, status.c_str(),
                  static_cast<double>(r.durationMs) / 1000.0, r.controlVersion.c_str(),
                  static_cast<long long>(r.imageSize), r.imageSha256.c_str(), advisory.c_str(), r.host.c_str());
    return line;
}
