#pragma once
// Pieces shared by the benchmarks: timing helpers, the re-exec under the umockdev preload,
// and the reference every link figure is measured against: one image-block request and its
// reply through the virtual unit at zero reply latency, read by an ideal reader.
#include "bench/ShortMode.h"
#include "platform/TFrameSize.h"
#include "platform/UniqueFd.h"
#include "sim/BlockRequest.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace bench {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

inline double median(std::vector<double> v)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

using vlxsim::patternImage;

// The virtual unit's ttys exist only for a process that runs under the umockdev preload:
// start this program again under it when it was started without.
inline void ensureUmockdevPreload(char** argv, const char* name)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev-preload")) return;
    ::setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    // An AddressSanitizer build refuses to start when the preload library comes first.
    ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: re-exec under umockdev: %s\n", name, std::strerror(errno));
    std::exit(1);
}

// The unit's USB-serial tty opened straight, raw, with blocking reads: an ideal reader that
// writes a request and reads the whole reply frame as soon as it is there, with no driver,
// no polling loop and no pauses.
class IdealLink {
public:
    explicit IdealLink(const std::string& device) : m_fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        termios tio{};
        if (!m_fd.valid() || ::tcgetattr(m_fd.get(), &tio) != 0) {
            close();
            return;
        }
        ::cfmakeraw(&tio);
        // A read blocks until a byte is there (or 2 s have passed: a unit that does not answer).
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 20;
        if (::tcsetattr(m_fd.get(), TCSANOW, &tio) != 0) {
            close();
            return;
        }
        ::tcflush(m_fd.get(), TCIOFLUSH);
    }
    ~IdealLink() { close(); }
    IdealLink(const IdealLink&) = delete;
    IdealLink& operator=(const IdealLink&) = delete;

    bool isOpen() const { return m_fd.valid(); }

    // Writes the request and reads until one whole reply frame is in; false on any failure.
    bool exchange(const std::vector<uint8_t>& request)
    {
        for (size_t done = 0; done < request.size();) {
            const ssize_t n = ::write(m_fd.get(), request.data() + done, request.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        m_reply.clear();
        uint8_t buf[512];
        for (;;) {
            const auto probe = vlx::probeTFrame(m_reply);
            if (probe.kind == vlx::TFrameSize::Kind::Known && m_reply.size() >= probe.size) return true;
            if (probe.kind == vlx::TFrameSize::Kind::NotFrame) return false;
            const ssize_t n = ::read(m_fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_reply.insert(m_reply.end(), buf, buf + n);
        }
    }

private:
    void close() { m_fd.reset(); }
    vlx::UniqueFd m_fd;
    std::vector<uint8_t> m_reply;
};

// Wire time: one image-block request and its whole reply through `unit` at zero reply
// latency, through an IdealLink. It holds the PTY transfer and the unit's own turnaround
// (parsing, checksum and CRC checks, reassembly), which every exchange pays whatever the
// driver does. Appends `samples` times (ms) to `into`; the unit's latency knob is restored
// afterwards. False when the tty could not be used or the unit did not answer.
inline bool appendWireSamples(vlxsim::Unit& unit, int samples, std::vector<double>& into)
{
    const int savedLatency = unit.knobs().replyLatencyMs;
    unit.editKnobs([](vlxsim::Knobs& k) { k.replyLatencyMs = 0; });

    constexpr int kBlocks = 16;
    const auto image = patternImage(static_cast<size_t>(kBlocks) * 4096);
    std::vector<std::vector<uint8_t>> requests;
    for (int i = 0; i < kBlocks; ++i) requests.push_back(vlxsim::buildBlockRequest(image, i));

    IdealLink link(unit.serialDevice());
    bool ok = link.isOpen();
    // Blocks go out in order from block 0, so the unit accepts every one of them and does
    // the work of a real transfer. The first few are not timed: the unit notices the open
    // of its tty asynchronously.
    constexpr int kUntimed = 4;
    for (int s = 0; ok && s < kUntimed + samples; ++s) {
        const auto t0 = SteadyClock::now();
        ok = link.exchange(requests[static_cast<size_t>(s % kBlocks)]);
        if (s >= kUntimed) into.push_back(msSince(t0));
    }
    unit.editKnobs([savedLatency](vlxsim::Knobs& k) { k.replyLatencyMs = savedLatency; });
    return ok;
}

} // namespace bench
