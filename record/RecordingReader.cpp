#include "record/RecordingReader.h"

#include "record/FrameText.h"

#include <fstream>

namespace vlxrec {
namespace {

const picojson::value* field(const picojson::object& line, const char* name)
{
    const auto it = line.find(name);
    return it == line.end() ? nullptr : &it->second;
}

std::string text(const picojson::object& line, const char* name)
{
    const auto* v = field(line, name);
    return v && v->is<std::string>() ? v->get<std::string>() : std::string();
}

std::optional<double> number(const picojson::object& line, const char* name)
{
    const auto* v = field(line, name);
    if (!v || !v->is<double>()) return std::nullopt;
    return v->get<double>();
}

bool decodeLine(const picojson::object& object, RecordedLine& line)
{
    line.fields = object;
    line.kind = text(object, "ev");
    const std::string link = text(object, "link");
    if (link == kSerialLink) line.link = Link::Serial;
    else if (link == kCommandLink) line.link = Link::Command;
    line.timeUs = static_cast<uint64_t>(number(object, "t_us").value_or(0));
    if (const auto r = number(object, "result")) line.result = static_cast<int64_t>(*r);
    if (line.kind == kSent || line.kind == kReceived) {
        if (!line.link) return false;
        auto bytes = frameBytes(text(object, "bytes"));
        if (!bytes) return false;
        line.bytes = std::move(*bytes);
        line.omitted = static_cast<size_t>(number(object, "omitted").value_or(0));
        if (line.omitted > 0) {
            auto tail = frameBytes(text(object, "tail"));
            if (!tail) return false;
            line.tail = std::move(*tail);
        }
    }
    if (const auto* names = field(object, "redacted"); names && names->is<picojson::array>())
        for (const auto& name : names->get<picojson::array>())
            if (name.is<std::string>()) line.redacted.push_back(name.get<std::string>());
    return true;
}

} // namespace

std::optional<Recording> readRecording(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    Recording recording;
    std::string text;
    for (size_t number = 1; std::getline(in, text); ++number) {
        if (text.empty()) continue;
        picojson::value value;
        const std::string parseError = picojson::parse(value, text);
        const std::string where = path + ":" + std::to_string(number);
        if (!parseError.empty() || !value.is<picojson::object>()) {
            error = where + ": not a JSON object";
            return std::nullopt;
        }
        const auto& object = value.get<picojson::object>();
        if (number == 1) {
            const auto version = vlxrec::number(object, "version");
            if (vlxrec::text(object, "format") != kFormatName || !version) {
                error = where + ": no recording header";
                return std::nullopt;
            }
            recording.version = static_cast<int>(*version);
            if (recording.version < 1 || recording.version > kFormatVersion) {
                error = where + ": recording format version " + std::to_string(recording.version) +
                        " is not one this program reads (1 to " + std::to_string(kFormatVersion) + ")";
                return std::nullopt;
            }
            recording.header = object;
            continue;
        }
        RecordedLine line;
        if (!decodeLine(object, line)) {
            error = where + ": a frame line without readable bytes";
            return std::nullopt;
        }
        recording.lines.push_back(std::move(line));
    }
    if (recording.version == 0) {
        error = path + ": empty";
        return std::nullopt;
    }
    return recording;
}

} // namespace vlxrec
