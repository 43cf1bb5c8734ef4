// The TtyPort functions that FrameReader calls, answered from the fuzz script instead of a
// device. Linked in place of the real driver only into the frame-reader fuzz target.
#include "FakeTtyPort.h"

#include "platform/TtyPort.h"

namespace fuzz {

PortScript& portScript()
{
    static PortScript script;
    return script;
}

} // namespace fuzz

namespace vlx {

TtyPort::Status TtyPort::open(const std::string& /*path*/, uint32_t /*baud*/, std::unique_ptr<TtyPort>& out)
{
    out.reset(new TtyPort(-1));
    return Status::Ok;
}

// The fake holds no device, so there is no exclusive mode to clear; the field is cleared as
// the real port clears it, so that clang sees it used.
TtyPort::~TtyPort() { m_exclusive = false; }

bool TtyPort::flush() { return true; }

TtyPort::Status TtyPort::writeAll(std::span<const uint8_t> /*data*/, int /*timeoutMs*/) { return Status::Ok; }

TtyPort::Status TtyPort::readSome(std::vector<uint8_t>& into, int /*timeoutMs*/)
{
    auto& script = fuzz::portScript();
    if (script.arrivals.empty()) {
        ++script.quietReads;
        return Status::Ok;
    }
    fuzz::Arrival next = std::move(script.arrivals.front());
    script.arrivals.pop_front();
    switch (next.kind) {
    case fuzz::Arrival::Kind::Bytes:
        into.insert(into.end(), next.bytes.begin(), next.bytes.end());
        script.delivered += next.bytes.size();
        return Status::Ok;
    case fuzz::Arrival::Kind::Quiet: ++script.quietReads; return Status::Ok;
    case fuzz::Arrival::Kind::Gone: ++script.failures; return Status::Gone;
    }
    return Status::Gone;
}

} // namespace vlx
