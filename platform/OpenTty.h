#pragma once
// An open tty of a device library with the reader that cuts its input into replies or
// frames. `io` lets one call at a time use it.
#include "platform/FrameReader.h"
#include "platform/TtyPort.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace vlx {

struct OpenTty {
    explicit OpenTty(std::unique_ptr<TtyPort> t) : tty(std::move(t)), reader(*tty) {}

    // Drops what the reader holds and what the tty has pending; false when the tty failed.
    bool discardPending()
    {
        std::lock_guard lock(io);
        reader.clear();
        return tty->flush();
    }
    // Writes the whole frame, waiting at most `timeoutMs` for room; false when it did not go out.
    bool writeFrame(const uint8_t* data, int32_t size, int timeoutMs)
    {
        std::lock_guard lock(io);
        return tty->writeAll({data, static_cast<size_t>(size)}, timeoutMs) == TtyPort::Status::Ok;
    }

    std::unique_ptr<TtyPort> tty;
    FrameReader reader;
    std::mutex io;
};

} // namespace vlx
