#pragma once
// An open tty of a device library with the reader that cuts its input into replies or
// frames. `io` lets one call at a time use it.
#include "platform/FrameReader.h"
#include "platform/TtyPort.h"

#include <memory>
#include <mutex>

namespace vlx {

struct OpenTty {
    explicit OpenTty(std::unique_ptr<TtyPort> t) : tty(std::move(t)), reader(*tty) {}

    std::unique_ptr<TtyPort> tty;
    FrameReader reader;
    std::mutex io;
};

} // namespace vlx
