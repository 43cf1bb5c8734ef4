/*
 * Cuts the port's byte stream into frames by probing the front of m_pending and reading more until
 * the declared size is there. Both readers share that buffer, so bytes left by one call are seen
 * first by the next. readReply hands stray bytes to its caller, while readFrame discards them.
 */
#include "platform/FrameReader.h"

#include "platform/Clock.h"
#include "platform/TFrameSize.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vlx {
namespace {

// Drops bytes in front of the first 'T' that starts a frame of a known type.
void skipToFrameStart(std::vector<uint8_t>& bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] == 'T') {
            auto probe = probeTFrame(std::span<const uint8_t>(bytes).subspan(i));
            if (probe.kind != TFrameSize::Kind::NotFrame) break;
        }
        // A 'T' that cannot start a frame is passed over like other bytes; with no match the whole
        // buffer goes.
        ++i;
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
}

} // namespace

int32_t FrameReader::take(uint8_t* buffer, size_t size, size_t count)
{
    const size_t n = std::min({size, count, m_pending.size()});
    std::memcpy(buffer, m_pending.data(), n);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
}

TtyPort::Status FrameReader::readReply(uint8_t* buffer, int32_t size, int firstByteMs, int32_t& count)
{
    count = 0;
    if (size <= 0) return TtyPort::Status::Ok;
    const auto usize = static_cast<size_t>(size);
    // Bytes left from an earlier call are served without the first-byte wait.
    if (m_pending.empty()) {
        auto st = m_port.readSome(m_pending, firstByteMs);
        if (st != TtyPort::Status::Ok || m_pending.empty()) return st;
    }
    for (;;) {
        auto probe = probeTFrame(m_pending);
        if (probe.kind == TFrameSize::Kind::Known && m_pending.size() >= probe.size) {
            // Only this frame is taken, even when the next one has already arrived behind it.
            count = take(buffer, usize, static_cast<size_t>(probe.size));
            return TtyPort::Status::Ok;
        }
        // Enough for the caller's buffer already: the rest stays for the next read.
        if (probe.kind == TFrameSize::Kind::Known && m_pending.size() >= usize) {
            count = take(buffer, usize, usize);
            return TtyPort::Status::Ok;
        }

        const bool stray = probe.kind == TFrameSize::Kind::NotFrame;
        const size_t before = m_pending.size();
        // The gap starts anew with each arrival, so a slow frame may take longer than 300 ms in
        // total.
        auto st = m_port.readSome(m_pending, stray ? kStrayGapMs : kFrameGapMs);
        if (st != TtyPort::Status::Ok) return st;
        if (m_pending.size() == before) {   // quiet: as it stands
            count = take(buffer, usize, m_pending.size());
            return TtyPort::Status::Ok;
        }
    }
}

FrameReader::FrameResult FrameReader::readFrame(std::vector<uint8_t>& frame, size_t capacity, int timeoutMs)
{
    // The reply timeout is the caller's time, so it is measured on the program's clock; the
    // port is polled in short slices so that a faster test clock is noticed.
    constexpr int kSliceMs = 20;
    const uint64_t deadline = clock().tickMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    auto msLeft = [&] {
        const uint64_t now = clock().tickMs();
        // Cut to the slice: a 50 ms timeout on a silent port waits about 20, 20 and 10 ms.
        return now >= deadline ? 0 : static_cast<int>(std::min<uint64_t>(deadline - now, kSliceMs));
    };
    for (;;) {
        skipToFrameStart(m_pending);
        auto probe = probeTFrame(m_pending);
        if (probe.kind == TFrameSize::Kind::Known) {
            if (probe.size > capacity) {
                // Everything pending goes, including bytes behind the oversized frame.
                m_pending.clear();
                return FrameResult::TooLarge;
            }
            if (m_pending.size() >= probe.size) {
                const auto n = static_cast<std::ptrdiff_t>(probe.size);
                frame.assign(m_pending.begin(), m_pending.begin() + n);
                m_pending.erase(m_pending.begin(), m_pending.begin() + n);
                return FrameResult::Ok;
            }
        }
        const size_t before = m_pending.size();
        if (m_port.readSome(m_pending, msLeft()) != TtyPort::Status::Ok) return FrameResult::Failed;
        // Bytes that came with the last read are probed once more before giving up. On timeout a
        // partial frame stays in m_pending for the next call.
        if (m_pending.size() == before && msLeft() == 0) return FrameResult::Timeout;
    }
}

} // namespace vlx
