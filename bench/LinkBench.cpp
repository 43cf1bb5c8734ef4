// Time of one image-block exchange through the real USB-serial driver and the virtual unit,
// read the way the block exchange reads (read; when empty sleep 100 ms; at most five reads).
//
// wire time: the same 4147-byte write and the unit's reply through a bare PTY pair, answered
// by a thread at once, with the same driver code (median, measured in this run).
// ratio = (unit latency + wire time) / measured block time; 1.0 means the driver adds nothing.
//
// Output, one line per figure:  latency_ms=L wire_ms=W block_ms=B ratio=R
//                               silent_try_ms=S
// Runs itself under the umockdev preload library when started without it.
#include "platform/Clock.h"
#include "platform/FrameReader.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/TtyPort.h"
#include "sim/BlockRequest.h"
#include "sim/SimFrame.h"
#include "sim/VirtualUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kBlocks = 20;
constexpr int kWireSamples = 200;

double msSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Write, then the block exchange's read loop; returns the reply length (0: none).
int32_t blockTry(uint32_t handle, const std::vector<uint8_t>& frame)
{
    if (Hv730UsbSerialEx_WriteComm(handle, frame.data(), static_cast<int32_t>(frame.size())) < 0) return -1;
    uint8_t reply[64] = {};
    for (int z = 0; z < 5; ++z) {
        int32_t n = Hv730UsbSerialEx_ReadComm(handle, reply, sizeof reply);
        if (n != 0) return n;
        vlx::clock().sleepMs(100);
    }
    return 0;
}

// The same write and read through a bare PTY pair, answered by a thread at once.
double wireTimeMs(const std::vector<uint8_t>& frame)
{
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 0.0;
    const auto reply = vlxsim::buildReply("EFIRM", {{"STATUS", "0000-0000"}});
    std::thread responder([&] {
        std::vector<uint8_t> got;
        uint8_t buf[8192];
        for (int i = 0; i < kWireSamples; ++i) {
            got.clear();
            while (got.size() < frame.size()) {
                ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) return;
                got.insert(got.end(), buf, buf + n);
            }
            (void)!::write(master, reply.data(), reply.size());
        }
    });
    std::unique_ptr<vlx::TtyPort> port;
    std::vector<double> times;
    if (vlx::TtyPort::open(name, 19200, port) == vlx::TtyPort::Status::Ok) {
        vlx::FrameReader reader(*port);
        uint8_t buf[64];
        for (int i = 0; i < kWireSamples; ++i) {
            auto t0 = SteadyClock::now();
            port->writeAll(frame, 2000);
            int32_t n = 0;
            reader.readReply(buf, sizeof buf, 100, n);
            times.push_back(msSince(t0));
        }
    }
    responder.join();
    port.reset();
    ::close(slave);
    ::close(master);
    return median(times);
}

void ensurePreload(char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "umockdev-preload")) return;
    ::setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("vlx_bench_link: re-exec under umockdev");
    std::exit(1);
}

} // namespace

int main(int, char** argv)
{
    ensurePreload(argv);
    std::vector<uint8_t> image(static_cast<size_t>(kBlocks) * 4096);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31);
    const double wire = wireTimeMs(vlxsim::buildBlockRequest(image, 0));

    vlxsim::TestBed bed;
    auto& unit = bed.addUnit();
    int failures = 0;
    for (int latency : {0, 5, 20, 50}) {
        unit.editKnobs([&](vlxsim::Knobs& k) { k.replyLatencyMs = latency; });
        uint32_t h = 0;
        if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &h) != 0) return 1;
        Hv730UsbSerialEx_FlushComm(h, 0);
        Hv730UsbSerialEx_FlushComm(h, 1);
        std::vector<double> times;
        for (int i = 0; i < kBlocks; ++i) {
            const auto frame = vlxsim::buildBlockRequest(image, i);
            auto t0 = SteadyClock::now();
            if (blockTry(h, frame) <= 0) ++failures;
            times.push_back(msSince(t0));
        }
        Hv730UsbSerialEx_CloseComm(h);
        const double block = median(times);
        std::printf("latency_ms=%d wire_ms=%.3f block_ms=%.3f ratio=%.3f\n", latency, wire, block,
                    (latency + wire) / block);
    }

    unit.editKnobs([](vlxsim::Knobs& k) {
        k.replyLatencyMs = 0;
        k.silent.insert("EFIRM");
    });
    uint32_t h = 0;
    if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &h) != 0) return 1;
    auto t0 = SteadyClock::now();
    blockTry(h, vlxsim::buildBlockRequest(image, 0));
    std::printf("silent_try_ms=%.1f\n", msSince(t0));
    Hv730UsbSerialEx_CloseComm(h);
    if (failures) std::printf("unanswered_blocks=%d\n", failures);
    return failures ? 1 : 0;
}
