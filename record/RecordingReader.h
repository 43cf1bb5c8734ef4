#pragma once
// Reads a recording back: its header and its lines in order, with each frame's bytes
// decoded. A recording of any format version up to the current one is read.
#include "record/SessionRecording.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vlxrec {

struct RecordedLine {
    std::string kind;                 // "tx", "rx", "open", ...
    std::optional<Link> link;         // lines of a link only
    uint64_t timeUs = 0;
    std::vector<uint8_t> bytes;       // a frame's bytes (of an image block: the kept prefix)
    size_t omitted = 0;               // an image block's data bytes left out
    std::vector<uint8_t> tail;        // ... and the frame's checksum after them
    std::optional<int64_t> result;    // an open's result
    std::vector<std::string> redacted;
    picojson::object fields;          // the whole line as written
};

struct Recording {
    int version = 0;
    picojson::object header;
    std::vector<RecordedLine> lines;
};

// nullopt with `error` set (naming the line) when the file is no recording this program reads.
std::optional<Recording> readRecording(const std::string& path, std::string& error);

} // namespace vlxrec
