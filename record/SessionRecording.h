#pragma once
// The writer of one session's recording: a line for each frame on either link (its direction
// and the monotonic time in microseconds since the recording began), for each open, close and
// hang-up, and for what the program adds (the units discovery listed, the package, the
// outcome). Secrets are redacted before a frame is written; an image block's data is left
// out unless the recording is told to keep it (its header, with the data's CRC, and the
// frame's checksum stay, so that a replay still tells one block from another).
#include "record/RecordingFormat.h"

#include <picojson.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vlxrec {

enum class Link { Serial, Command };

struct RecordingStart {
    std::string program;       // "vlx730-update"
    std::string command;       // "update", "info"
    bool includeImage = false; // --record-image
    std::string startedUtc;
    double timeScale = 1;      // VLX730_TIME_SCALE the program's waits were shortened by
};

class SessionRecording {
public:
    // Creates (or replaces) the file and writes its header; nullptr with `error` set when the
    // file cannot be written.
    static std::unique_ptr<SessionRecording> create(const std::string& path, const RecordingStart& start,
                                                    std::string& error);
    ~SessionRecording();
    SessionRecording(const SessionRecording&) = delete;
    SessionRecording& operator=(const SessionRecording&) = delete;

    void sent(Link link, std::span<const uint8_t> frame);
    void received(Link link, std::span<const uint8_t> bytes);
    // An open, close or hang-up of a link; `fields` add its particulars (port, result).
    void linkEvent(Link link, std::string_view kind, picojson::object fields = {});
    // A line of the program's own: the units, the package, the outcome.
    void note(std::string_view kind, picojson::object fields);
    // Writes what is buffered; false once any write failed.
    bool flush();
    const std::string& path() const { return m_path; }

private:
    SessionRecording(std::string path, FILE* file, bool includeImage);
    void frame(Link link, std::string_view kind, std::span<const uint8_t> bytes);
    void writeLine(picojson::object line, std::string_view kind);

    std::mutex m_lock;
    std::string m_path;
    FILE* m_file;
    bool m_includeImage;
    uint64_t m_startUs;
    bool m_failed = false;
};

std::string_view linkName(Link link);

} // namespace vlxrec
