#pragma once
// The image a station checked at start, handed to its worker processes as a sealed memory
// file: the workers send exactly those bytes, whatever happens to the file on disk later,
// and no process can change them (the seals forbid writing, growing and shrinking).
#include "transfer/HeldImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A descriptor of its own of the sealed memory file that holds `image` (close-on-exec): the
// image's own file when it has one, else a new one. -1 with `error` set when neither works.
int sealedCopyOf(const HeldImage& image, std::string& error);

// The image handed over as descriptor `fd`, mapped from it (no copy is made; the caller keeps
// `fd`). Nothing, with `error` set, when it is not a sealed memory file that can no longer be
// written, is larger than an image can be, or cannot be mapped.
std::shared_ptr<const HeldImage> readSealedImage(int fd, std::string& error);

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
