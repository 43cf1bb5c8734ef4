#pragma once
// An output stream that may go away under the program: a closed terminal, or a reader at the
// other end of a pipe that quit. The first failed write marks it broken and nothing is
// written there again, so the run goes on without it.
#include <atomic>
#include <cstdio>
#include <string_view>

class GuardedOutput {
public:
    explicit GuardedOutput(std::FILE* file) : m_file(file) {}
    // Writes and flushes; false once the stream is broken.
    bool write(std::string_view text);
    bool broken() const { return m_broken.load(); }
    std::FILE* file() const { return m_file; }

private:
    std::FILE* m_file;
    std::atomic<bool> m_broken{false};
};
