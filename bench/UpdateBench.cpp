// Two figures of a whole update against the virtual unit, on the real clock.
//
// transfer: a 1 MiB image (256 blocks) sent by the real SendFirmwareImage to a unit that
// answers every block after 5 ms. ratio = 256 x (latency + wire time) / transfer time, with
// the wire time measured in this run as vlx_bench_link does (bench::appendWireSamples); 1.0 means
// the transfer costs nothing beyond the unit's reply time and the link. Goal: at least 0.9.
//
// waiting loop: one press of the update button (discovery, wait request, transfer of a
// small image, the 5 s and 10 s pauses, restart, read-back) with a view that delivers the
// progress timer as a front end does. The CPU time the dialog thread spends inside
// OnBnClickedUpdate (CLOCK_THREAD_CPUTIME_ID, nothing subtracted) as a share of one core
// over the wall time of the call. Goal: at most 2 %.
//
// Output:  transfer: image_bytes=B blocks=N latency_ms=L wire_ms=W transfer_ms=T ratio=R goal=0.90 ok|MISSED
//          transfer: block_gap_ms p50=.. p90=.. max=..   (time between block requests at the unit)
//          transfer_recorded: transfer_ms=T ratio=R ratio_unrecorded=R0 file_bytes=F   (the same
//          transfer again with its session recorded, as --record does; goal: R within 5 % of R0)
//          transfer_ideal_reader: transfer_ms=T ratio=R before_ms=B after_ms=A block_gap_ms ...   (same
//          blocks, ideal reader, just before and just after the transfer; T is their mean, the
//          gaps are the second run's)
//          transfer_of_ideal: ratio=R goal=0.99 ok|MISSED   (the ideal reader's time over the transfer's)
//          waiting_loop: status=S cpu_s=C wall_s=W share_pct=P timer_ticks=N goal_max_pct=2.0 ok|MISSED
// --short: a 256 KiB transfer and the waiting loop with its pauses 10 times shorter (a few
// seconds in all), to check that both still run; their figures are then not comparable.
// Exit status: 0 when both ran and the unit holds the image sent, 1 otherwise; a missed goal
// is printed, not failed.
// Runs itself under the umockdev preload library when started without it.
#include "bench/BenchArguments.h"
#include "app/Application.h"
#include "app/DialogView.h"
#include "app/MessageBox.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "bench/BenchSupport.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "record/LinkTap.h"
#include "record/SessionRecording.h"
#include "sim/BlockRequest.h"
#include "sim/VirtualUnit.h"
#include "app/UpdateSteps.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kTransferLatencyMs = 5;
constexpr int kWireSamples = 200;
constexpr double kRatioGoal = 0.9;
constexpr double kShareGoalPct = 2.0;
constexpr double kRecordedRatioGoal = 0.95;   // of the ratio without a recording
constexpr double kOfIdealGoal = 0.99;         // of the ideal reader's speed in the same run

// A view as a front end would be: timers fire on the real clock when messages are pumped,
// texts and boxes are kept, Yes/No boxes are answered No, posted calls wait in a queue.
class BenchView final : public IDialogView, public IMessageBoxHost {
public:
    std::function<void(uintptr_t)> onTimer;

    void setWindowTitle(const std::u16string&) override {}
    void setMessageText(const std::u16string& t) override { std::lock_guard l(m_mutex); m_message = t; }
    std::u16string messageText() const override { std::lock_guard l(m_mutex); return m_message; }
    void enableControl(int, bool) override {}
    void setProgressRange(int, int) override {}
    void setProgressPos(int pos) override { std::lock_guard l(m_mutex); m_progress = pos; }
    void startTimer(uintptr_t id, uint32_t periodMs) override
    {
        std::lock_guard l(m_mutex);
        m_timers[id] = {periodMs, vlx::clock().tickMs() + periodMs};
    }
    void stopTimer(uintptr_t id) override { std::lock_guard l(m_mutex); m_timers.erase(id); }
    void postToDialog(std::function<void()> call) override { std::lock_guard l(m_mutex); m_posted.push_back(std::move(call)); }
    void pumpMessages() override
    {
        std::vector<uintptr_t> due;
        {
            std::lock_guard l(m_mutex);
            const uint64_t now = vlx::clock().tickMs();
            for (auto& [id, t] : m_timers) {
                if (now < t.nextMs) continue;
                due.push_back(id);
                t.nextMs = now + t.periodMs;
            }
        }
        for (auto id : due) {
            ++ticks;
            if (onTimer) onTimer(id);
        }
    }
    int showMessageBox(const std::u16string&, const std::u16string& text, uint32_t type) override
    {
        std::lock_guard l(m_mutex);
        boxes.push_back(text);
        return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    }
    size_t postedCount() const { std::lock_guard l(m_mutex); return m_posted.size(); }

    std::vector<std::u16string> boxes;
    int ticks = 0;

private:
    struct Timer {
        uint32_t periodMs;
        uint64_t nextMs;
    };
    mutable std::mutex m_mutex;
    std::u16string m_message;
    int m_progress = 0;
    std::map<uintptr_t, Timer> m_timers;
    std::deque<std::function<void()>> m_posted;
};

// Makes a dialog the program's one dialog (g_pMainDlg) for the guard's lifetime.
class MainDialog {
public:
    explicit MainDialog(CVLX730NANEFirmUpdateDlg& dlg) { g_pMainDlg = &dlg; }
    ~MainDialog() { g_pMainDlg = nullptr; }
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;
};

double threadCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writePackage(const std::filesystem::path& dir, const std::vector<uint8_t>& image)
{
    writeFile(dir / "UpDateMng.txt", "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n#C# 0\n");
    writeFile(dir / "firm.bin", std::string(image.begin(), image.end()));
}

// Spread of the time from one block request's arrival at the unit to the next one's:
// "p50=... p90=... max=..." (ms). A tail far above the median is the machine's load.
std::string blockSpread(const vlxsim::Unit& unit)
{
    const auto frames = unit.frames(vlxsim::Link::Serial);
    std::vector<double> gaps;
    for (size_t i = 1; i < frames.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
    if (gaps.empty()) return "p50=- p90=- max=-";
    std::sort(gaps.begin(), gaps.end());
    char text[96];
    std::snprintf(text, sizeof text, "p50=%.3f p90=%.3f max=%.3f", gaps[gaps.size() / 2], gaps[gaps.size() * 9 / 10],
                  gaps.back());
    return text;
}

// (a) The transfer of an image of `imageSize` bytes. Returns false when the transfer failed.
bool benchTransfer(vlxsim::Unit& unit, const std::filesystem::path& dir, BenchView& view, size_t imageSize)
{
    const auto image = bench::patternImage(imageSize);
    writePackage(dir, image);
    const int blocks = static_cast<int>(imageSize / 4096);

    // The dialog's members come from the package's control file, and the image is read once
    // before the run, as the front ends do at start-up.
    CVLX730NANEFirmUpdateDlg dlg(&view);
    if (dlg.ReadControlFile() != 0) return false;
    const FirmwareImageBytes bytes = dlg.ReadFirmwareImage();
    if (!bytes) {
        std::printf("transfer: FAILED the package's image cannot be read\n");
        return false;
    }
    dlg.UseFirmwareImage(bytes);
    const MainDialog asMainDialog(dlg);
    g_nConnectPort.store(unit.serialPort());

    // The wire reference is sampled before and after the transfer so that both halves of
    // the run's load go into it.
    std::vector<double> wireTimes;
    if (!bench::appendWireSamples(unit, kWireSamples, wireTimes)) return false;

    // The same blocks through the ideal reader at the same latency: what the link and the
    // machine's load of the moment cost without the driver and the transfer code. It runs
    // just before and just after the transfer, and the transfer is held against the mean of
    // the two: a load that rises or falls over the run then weighs on both sides alike.
    std::vector<std::vector<uint8_t>> requests;
    const vlxsim::BlockTags tags{dlg.m_nTagN, dlg.m_nTagY, dlg.m_nTagX};
    for (int i = 0; i < blocks; ++i) requests.push_back(vlxsim::buildBlockRequest(image, i, tags));
    const auto idealTransferMs = [&]() {
        bench::IdealLink link(unit.serialDevice());
        unit.clearFrames();
        const auto t1 = bench::SteadyClock::now();
        bool sent = link.isOpen();
        for (size_t i = 0; sent && i < requests.size(); ++i) sent = link.exchange(requests[i]);
        return sent ? bench::msSince(t1) : -1.0;
    };

    unit.editKnobs([](vlxsim::Knobs& k) { k.replyLatencyMs = kTransferLatencyMs; });
    const double idealBeforeMs = idealTransferMs();
    unit.clearFrames();
    const auto t0 = bench::SteadyClock::now();
    const int32_t result = SendFirmwareImage();
    const double transferMs = bench::msSince(t0);
    // The ideal reader before it left the same image in the unit: the transfer must also have
    // sent every block itself.
    const bool intact = unit.frames(vlxsim::Link::Serial).size() == static_cast<size_t>(blocks) &&
                        unit.imageComplete() && unit.image() == image;
    const std::string driverSpread = blockSpread(unit);
    const double idealAfterMs = idealTransferMs();
    const std::string idealSpread = blockSpread(unit);
    const double idealMs = idealBeforeMs > 0 && idealAfterMs > 0 ? (idealBeforeMs + idealAfterMs) / 2 : -1.0;

    // The same transfer with every frame written to a recording, as --record does.
    const auto recordingPath = dir / "transfer.jsonl";
    double recordedMs = -1.0;
    {
        std::string error;
        auto recording = vlxrec::SessionRecording::create(recordingPath.string(), {"vlx_bench_update", "update", false, "", 1}, error);
        if (!recording) {
            std::printf("transfer: FAILED the recording cannot be written: %s\n", error.c_str());
            return false;
        }
        const vlxrec::LinkTap tap(*recording);
        const auto t2 = bench::SteadyClock::now();
        if (SendFirmwareImage() == 0 && unit.image() == image) recordedMs = bench::msSince(t2);
    }
    unit.editKnobs([](vlxsim::Knobs& k) { k.replyLatencyMs = 0; });

    if (!bench::appendWireSamples(unit, kWireSamples, wireTimes)) return false;
    if (result != 0 || !intact || idealMs <= 0 || recordedMs <= 0) {
        std::printf("transfer: FAILED result=%d image_intact=%d ideal_reader_ok=%d recorded_ok=%d\n", result,
                    intact ? 1 : 0, idealMs > 0 ? 1 : 0, recordedMs > 0 ? 1 : 0);
        return false;
    }
    const double wire = bench::median(wireTimes);
    const double ratio = blocks * (kTransferLatencyMs + wire) / transferMs;
    std::printf("transfer: image_bytes=%zu blocks=%d latency_ms=%d wire_ms=%.3f transfer_ms=%.1f ratio=%.3f "
                "goal=%.2f %s\n",
                imageSize, blocks, kTransferLatencyMs, wire, transferMs, ratio, kRatioGoal,
                ratio >= kRatioGoal ? "ok" : "MISSED");
    std::printf("transfer: block_gap_ms %s\n", driverSpread.c_str());
    const double recordedRatio = blocks * (kTransferLatencyMs + wire) / recordedMs;
    std::error_code unknownSize;
    std::printf("transfer_recorded: transfer_ms=%.1f ratio=%.3f ratio_unrecorded=%.3f file_bytes=%ju goal=%.2f %s\n",
                recordedMs, recordedRatio, ratio, static_cast<uintmax_t>(std::filesystem::file_size(recordingPath, unknownSize)),
                kRecordedRatioGoal, recordedRatio >= kRecordedRatioGoal * ratio ? "ok" : "MISSED");
    std::printf("transfer_ideal_reader: transfer_ms=%.1f ratio=%.3f before_ms=%.1f after_ms=%.1f block_gap_ms %s\n",
                idealMs, blocks * (kTransferLatencyMs + wire) / idealMs, idealBeforeMs, idealAfterMs, idealSpread.c_str());
    // The driver and the transfer code against the ideal reader of the same moment: what they
    // cost beyond the link and the unit, whatever the machine's load.
    const double ofIdeal = idealMs / transferMs;
    std::printf("transfer_of_ideal: ratio=%.3f goal=%.2f %s\n", ofIdeal, kOfIdealGoal,
                ofIdeal >= kOfIdealGoal ? "ok" : "MISSED");
    return true;
}

// (b) The dialog thread's CPU time over one press of the update button.
bool benchWaitingLoop(const std::filesystem::path& dir, BenchView& view)
{
    // A small image and a short time away: the run is then the 5 s and 10 s pauses and a
    // few seconds of exchanges.
    writePackage(dir, bench::patternImage(3 * 4096 + 100));

    CVLX730NANEFirmUpdateDlg dlg(&view);
    view.onTimer = [&dlg](uintptr_t id) { dlg.OnTimer(id); };
    const MainDialog asMainDialog(dlg);
    g_nUpdateStatus.store(0);
    if (!dlg.OnInitDialog()) {
        view.onTimer = nullptr;
        return false;
    }

    const double cpu0 = threadCpuSeconds();
    const auto t0 = bench::SteadyClock::now();
    dlg.OnBnClickedUpdate();
    const double cpu = threadCpuSeconds() - cpu0;
    const double wall = bench::msSince(t0) / 1000.0;
    view.onTimer = nullptr;

    const int32_t status = g_nUpdateStatus.load();
    const double share = 100.0 * cpu / wall;
    std::printf("waiting_loop: status=%d cpu_s=%.4f wall_s=%.2f share_pct=%.3f timer_ticks=%d goal_max_pct=%.1f %s\n",
                status, cpu, wall, share, view.ticks, kShareGoalPct, share <= kShareGoalPct ? "ok" : "MISSED");
    return status == 0 && view.postedCount() == 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_update [--short]\n", {"--short"})) return *answer;
    bench::ensureUmockdevPreload(argv, "vlx_bench_update");
    const bool shortRun = bench::shortMode(argc, argv);

    char templ[] = "/tmp/vlx-bench-update-XXXXXX";
    if (!::mkdtemp(templ)) return 1;
    const std::filesystem::path dir = templ;
    vlx::setModuleDirOverride(vlx::fromUtf8(dir.string()));

    BenchView view;
    theApp().SetMessageBoxHost(&view);
    bool ok = true;
    {
        vlxsim::TestBed bed;
        vlxsim::UnitIdentity id;
        id.version = "0.90";
        id.versionAfterRestart = "1.00";
        auto& unit = bed.addUnit(id, vlxsim::knobsWith([](vlxsim::Knobs& k) { k.restartDownMs = 200; }));

        ok = benchTransfer(unit, dir, view, shortRun ? size_t{256} << 10 : size_t{1} << 20);
        // The waiting loop's pauses follow the program's clock: 10 times shorter in a short run.
        vlx::ScaledClock fastClock(10.0);
        std::optional<vlx::ScopedClock> useFastClock;
        if (shortRun) useFastClock.emplace(fastClock);
        ok = benchWaitingLoop(dir, view) && ok;
    }
    for (const auto& box : view.boxes) std::printf("box: %s\n", vlx::toUtf8(box).c_str());

    theApp().SetMessageBoxHost(nullptr);
    vlx::setModuleDirOverride(u"");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ok ? 0 : 1;
}
