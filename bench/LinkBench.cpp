// Time of one image-block exchange through the real USB-serial driver and the virtual unit,
// read the way the block exchange reads (read; when empty sleep 100 ms; at most five reads).
//
// wire time: the same request and reply through the same virtual unit at zero reply
// latency, written and read straight on the tty by a blocking reader (median, measured in
// this run, in rounds alternating with the driver's at zero latency; see
// bench::appendWireSamples). It holds everything the link costs without the driver.
// ratio = (unit latency + wire time) / measured block time; 1.0 means the driver's read
// loop adds nothing to the link. Goal: at least 0.9 at every latency.
//
// At zero latency the driver's remaining cost is how it waits for the reply on its
// non-blocking port: poll() and then read() cost 5 to 9 us per exchange more on these PTYs
// than one read() on a blocking fd (switching the fd to blocking just for the wait gains
// nothing: the two fcntl() calls cost as much). The read loop itself never sleeps there: the first read after a
// write waits up to 100 ms for the reply to begin.
//
// silent unit: one try against a unit that never answers the block: that 100 ms wait and
// five 100 ms pauses. Goal: about 0.5 s, at most 0.65 s.
//
// silent reads: against a unit that never answers, the first read after a write waits for
// the reply to begin (goal: 100 ms, at most 150 ms); a second read with no write between
// returns at once (goal: at most 10 ms).
//
// command timeout: a receive on the command channel with a timeout of 1 s from a unit that
// never answers. Goal: the timeout and no more, at most 1.5 s.
//
// Output, one line per figure:  wire_ms=W samples=N
//                               latency_ms=L wire_ms=W block_ms=B ratio=R goal=0.90 ok|MISSED
//                               silent_try_ms=S goal_max_ms=650 ok|MISSED
//                               silent_first_read_ms=F goal_max_ms=150 second_read_ms=R goal_max_ms=10 ok|MISSED
//                               command_timeout_ms=T timeout_ms=1000 goal_max_ms=1500 ok|MISSED
// --short: a tenth of the samples (about a second), to check that the driver still reads
// every reply; the figures are then not comparable.
// Exit status: 1 when a block went unanswered, the port could not be used, a read of the
// silent unit was not empty or the command channel's receive did not end with its timeout;
// 0 otherwise; a missed goal is printed, not failed.
// Runs itself under the umockdev preload library when started without it.
#include "bench/BenchArguments.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/HvVLX730Comm.h"
#include "sim/BlockRequest.h"
#include "sim/VirtualUnit.h"

#include <cstdio>
#include <vector>

namespace {

using bench::SteadyClock;

constexpr int kImageBlocks = 16;
constexpr int kRounds = 10;
constexpr int kSamplesPerRound = 40;
constexpr double kRatioGoal = 0.9;
constexpr double kSilentTryMaxMs = 650.0;
constexpr double kFirstReadMaxMs = 150.0;
constexpr double kSecondReadMaxMs = 10.0;
constexpr int32_t kCommandTimeoutSec = 1;
constexpr double kCommandTimeoutMaxMs = 1500.0;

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

// Opens the port, times `samples` block tries at the unit's current latency (blocks in
// order from block 0, so the unit accepts each one as in a real transfer) and closes it.
// Returns the number of tries that got no reply, or -1 when the port did not open.
int driverSamples(vlxsim::Unit& unit, const std::vector<std::vector<uint8_t>>& requests, int samples,
                  std::vector<double>& into)
{
    uint32_t h = 0;
    if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &h) != 0) return -1;
    Hv730UsbSerialEx_FlushComm(h, 0);
    Hv730UsbSerialEx_FlushComm(h, 1);
    int failures = 0;
    constexpr int kUntimed = 4;   // the unit notices the open of its tty asynchronously
    for (int s = 0; s < kUntimed + samples; ++s) {
        const auto t0 = SteadyClock::now();
        if (blockTry(h, requests[static_cast<size_t>(s) % requests.size()]) <= 0) ++failures;
        if (s >= kUntimed) into.push_back(bench::msSince(t0));
    }
    Hv730UsbSerialEx_CloseComm(h);
    return failures;
}

void printRatio(int latency, double wire, double block)
{
    const double ratio = (latency + wire) / block;
    std::printf("latency_ms=%d wire_ms=%.3f block_ms=%.3f ratio=%.3f goal=%.2f %s\n", latency, wire, block, ratio,
                kRatioGoal, ratio >= kRatioGoal ? "ok" : "MISSED");
}

// The unit does not answer the block: the first read after the write waits for the reply
// to begin, the one after it does not wait. False when the port could not be used or a read
// did not come back empty.
bool silentReads(vlxsim::Unit& unit, const std::vector<uint8_t>& request)
{
    uint32_t h = 0;
    if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &h) != 0) return false;
    uint8_t reply[64] = {};
    bool ok = Hv730UsbSerialEx_WriteComm(h, request.data(), static_cast<int32_t>(request.size())) > 0;
    auto t0 = SteadyClock::now();
    ok = Hv730UsbSerialEx_ReadComm(h, reply, sizeof reply) == 0 && ok;
    const double first = bench::msSince(t0);
    t0 = SteadyClock::now();
    ok = Hv730UsbSerialEx_ReadComm(h, reply, sizeof reply) == 0 && ok;
    const double second = bench::msSince(t0);
    Hv730UsbSerialEx_CloseComm(h);
    std::printf("silent_first_read_ms=%.1f goal_max_ms=%.0f second_read_ms=%.2f goal_max_ms=%.0f %s\n", first,
                kFirstReadMaxMs, second, kSecondReadMaxMs,
                first <= kFirstReadMaxMs && second <= kSecondReadMaxMs ? "ok" : "MISSED");
    if (!ok) std::printf("silent_reads: FAILED a read of a silent unit was not empty\n");
    return ok;
}

// A receive on the command channel that the unit never answers ends with the timeout.
bool commandTimeout(vlxsim::Unit& unit)
{
    const std::vector<uint8_t> rcurp{'T', '2', 6, 0, 'R', 'C', 'U', 'R', 'P', ':', 0xC6, 0x01};
    unit.editKnobs([](vlxsim::Knobs& k) { k.silent.insert("RCURP"); });
    const uint32_t serial = unit.identity().serial;
    if (HvVLX730_OpenUSBComm(serial) != 0) {
        std::printf("command_timeout: the command channel did not open\n");
        return false;
    }
    std::vector<uint8_t> buffer(65536);
    const bool sent = HvVLX730_SendComm(serial, rcurp.data(), static_cast<int32_t>(rcurp.size())) >= 0;
    const auto t0 = SteadyClock::now();
    const int32_t got = HvVLX730_RecvComm(serial, buffer.data(), static_cast<int32_t>(buffer.size()), kCommandTimeoutSec);
    const double ms = bench::msSince(t0);
    HvVLX730_CloseComm(serial);
    std::printf("command_timeout_ms=%.0f timeout_ms=%d goal_max_ms=%.0f %s\n", ms, kCommandTimeoutSec * 1000,
                kCommandTimeoutMaxMs, ms <= kCommandTimeoutMaxMs ? "ok" : "MISSED");
    if (!sent || got != HVVLX730_TIMEOUT_ERR) {
        std::printf("command_timeout: FAILED the receive ended with %d, not the timeout\n", got);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_link [--short]\n", {"--short"})) return *answer;
    bench::ensureUmockdevPreload(argv, "vlx_bench_link");
    const int samplesPerRound = bench::shortMode(argc, argv) ? kSamplesPerRound / 10 : kSamplesPerRound;
    const auto image = bench::patternImage(static_cast<size_t>(kImageBlocks) * 4096);
    std::vector<std::vector<uint8_t>> requests;
    for (int i = 0; i < kImageBlocks; ++i) requests.push_back(vlxsim::buildBlockRequest(image, i));

    vlxsim::TestBed bed;
    auto& unit = bed.addUnit();

    // At zero latency the two figures are fractions of a millisecond, which the load of a
    // shared machine shifts from one second to the next: the wire reference and the driver
    // are sampled in alternating rounds so that both see the same conditions.
    std::vector<double> wireTimes, zeroLatencyTimes;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round) {
        if (!bench::appendWireSamples(unit, samplesPerRound, wireTimes)) {
            std::fprintf(stderr, "vlx_bench_link: the wire reference could not be measured\n");
            return 1;
        }
        const int missed = driverSamples(unit, requests, samplesPerRound, zeroLatencyTimes);
        if (missed < 0) return 1;
        failures += missed;
    }
    const double wire = bench::median(wireTimes);
    std::printf("wire_ms=%.3f samples=%zu\n", wire, wireTimes.size());
    printRatio(0, wire, bench::median(zeroLatencyTimes));

    for (int latency : {5, 20, 50}) {
        unit.editKnobs([&](vlxsim::Knobs& k) { k.replyLatencyMs = latency; });
        std::vector<double> times;
        const int missed = driverSamples(unit, requests, (latency <= 5 ? 100 : 40) * samplesPerRound / kSamplesPerRound, times);
        if (missed < 0) return 1;
        failures += missed;
        printRatio(latency, wire, bench::median(times));
    }

    unit.editKnobs([](vlxsim::Knobs& k) {
        k.replyLatencyMs = 0;
        k.silent.insert("EFIRM");
    });
    uint32_t h = 0;
    if (Hv730UsbSerialEx_OpenComm(static_cast<uint16_t>(unit.serialPort()), 5120, 5120, 19200, &h) != 0) return 1;
    const auto t0 = SteadyClock::now();
    blockTry(h, requests[0]);
    const double silent = bench::msSince(t0);
    Hv730UsbSerialEx_CloseComm(h);
    std::printf("silent_try_ms=%.1f goal_max_ms=%.0f %s\n", silent, kSilentTryMaxMs,
                silent <= kSilentTryMaxMs ? "ok" : "MISSED");
    bool silentOk = silentReads(unit, requests[0]);
    silentOk = commandTimeout(unit) && silentOk;
    if (failures) std::printf("unanswered_blocks=%d\n", failures);
    // A missed goal is reported, not failed: one run on a shared machine is noisy.
    return failures || !silentOk ? 1 : 0;
}
