#pragma once
// The image a station checked at start, handed to its worker processes as a sealed memory
// file: the workers send exactly those bytes, whatever happens to the file on disk later,
// and no process can change them (the seals forbid writing, growing and shrinking).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A sealed memory file holding `bytes`, close-on-exec (a worker is given it on purpose).
// -1 with `error` set when the system cannot make one.
int sealImage(const std::vector<uint8_t>& bytes, std::string& error);

// The bytes of an image file handed over as descriptor `fd` (read from offset 0, whatever
// its file position). Nothing, with `error` set, when it is not a sealed memory file that
// can no longer be written, or cannot be read whole.
std::optional<std::vector<uint8_t>> readSealedImage(int fd, std::string& error);

// What tells that a file was replaced or rewritten: its device, inode, size and change time.
struct ImageFileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const ImageFileStamp&) const = default;
};
// Nothing when the file cannot be looked at (gone, no rights).
std::optional<ImageFileStamp> stampOf(const std::string& path);
