#pragma once
// A firmware image held read-only for as long as runs send it: put once into a sealed memory
// file and mapped from there. The run sends, hashes and checks the very same bytes, a
// station hands that file to its workers, and every process of the station maps the one copy
// that nobody can change (the seals forbid writing, growing and shrinking).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class HeldImage {
public:
    // The bytes copied into a new sealed memory file. When the system cannot make one (no
    // memfd_create), they are held on the heap instead and sealedFd() is -1.
    static std::shared_ptr<const HeldImage> ofBytes(std::span<const uint8_t> bytes);
    // `size` bytes of an open file from its start, read straight into a new sealed memory
    // file (on the heap when the system cannot make one); nothing when the file ends early or
    // cannot be read.
    static std::shared_ptr<const HeldImage> readFrom(int fd, size_t size);
    // A sealed memory file another process made, mapped as it is (the descriptor is
    // duplicated, the caller keeps its own). Nothing, with `error` set, when it is not sealed
    // against every change, is larger than `maxSize` or cannot be mapped.
    static std::shared_ptr<const HeldImage> mapSealed(int fd, int64_t maxSize, std::string& error);

    // A new sealed memory file holding `bytes` (close-on-exec), owned by the caller; -1 with
    // `error` set when the system cannot make one.
    static int sealedFileOf(std::span<const uint8_t> bytes, std::string& error);

    HeldImage(const HeldImage&) = delete;
    HeldImage& operator=(const HeldImage&) = delete;
    ~HeldImage();

    std::span<const uint8_t> bytes() const { return {m_data, m_size}; }
    size_t size() const { return m_size; }
    // The sealed memory file the bytes are mapped from (owned by this object); -1 when they
    // are on the heap.
    int sealedFd() const { return m_fd; }

private:
    HeldImage() = default;
    static std::shared_ptr<const HeldImage> onHeap(std::vector<uint8_t> bytes);
    static std::shared_ptr<const HeldImage> mapped(int fd, size_t size, std::string& error);

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    int m_fd = -1;
    void* m_mapping = nullptr;
    std::vector<uint8_t> m_heap;
};
