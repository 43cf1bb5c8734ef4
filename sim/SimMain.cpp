// vlx730-sim: runs a command against simulated units.
#include "sim/ChildRunner.h"
#include "sim/GadgetBed.h"
#include "sim/InTurnPlugger.h"
#include "sim/ReplayScript.h"
#include "sim/Replayer.h"
#include "sim/SimOptions.h"
#include "sim/UmockdevPresence.h"
#include "sim/VirtualUnit.h"
#include "platform/Hex.h"
#include "platform/ProgramInfo.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void writeFrameLog(const std::string& path, const std::vector<vlxsim::Unit*>& units,
                   std::chrono::steady_clock::time_point start)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "vlx730-sim: cannot write %s\n", path.c_str());
        return;
    }
    for (auto* unit : units) {
        for (const auto& frame : unit->frames()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(frame.at - start).count();
            std::fprintf(f, "%lld %08X %s %zu ", static_cast<long long>(ms), unit->serial(),
                         frame.link == vlxsim::Link::Serial ? "serial" : "command", frame.bytes.size());
            std::fputs(vlx::hexOf(frame.bytes, vlx::HexCase::Upper).c_str(), f);
            std::fputc('\n', f);
        }
    }
    std::fclose(f);
}

// Closes are seen a moment after they happen; a command that ended has closed everything,
// so wait (briefly) until the counts agree before writing them.
void writePortLog(const std::string& path, const std::vector<vlxsim::Unit*>& units)
{
    for (int i = 0; i < 100; ++i) {
        bool settled = true;
        for (auto* unit : units) {
            const auto c = unit->counters();
            settled = settled && c.serialCloses >= c.serialOpens;
        }
        if (settled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "vlx730-sim: cannot write %s\n", path.c_str());
        return;
    }
    for (auto* unit : units) {
        const auto c = unit->counters();
        std::fprintf(f, "%08X opens %d closes %d\n", unit->serial(), c.serialOpens, c.serialCloses);
    }
    std::fclose(f);
}

// Writes the outputs asked for once the command has ended; returns the exit status.
int finish(const vlxsim::SimOptions& options, const std::vector<vlxsim::Unit*>& units,
           std::chrono::steady_clock::time_point start, int status)
{
    if (!options.frameLog.empty()) writeFrameLog(options.frameLog, units, start);
    const std::vector<uint8_t> image = units.empty() ? std::vector<uint8_t>{} : units.front()->image();
    if (!options.saveImage.empty() && !writeFile(options.saveImage, image))
        std::fprintf(stderr, "vlx730-sim: cannot write %s\n", options.saveImage.c_str());
    if (!options.expectImage.empty()) {
        // The first unit must hold the image, and so must every other unit that was sent any of it.
        std::vector<uint8_t> expected;
        const bool readable = readFile(options.expectImage, expected);
        for (size_t i = 0; i < units.size(); ++i) {
            const std::vector<uint8_t> got = units[i]->image();
            if (i > 0 && got.empty() && !units[i]->imageComplete()) continue;
            const bool complete = units[i]->imageComplete();
            if (!readable || expected != got || (!complete && !expected.empty())) {
                std::fprintf(stderr, "vlx730-sim: the image of unit %08X (%zu bytes%s) differs from %s\n",
                             units[i]->serial(), got.size(), complete ? "" : ", incomplete", options.expectImage.c_str());
                if (status == 0) status = 90;
            }
        }
    }
    return status;
}

constexpr int kReplayDiffered = 92;
constexpr int kReplayUnfinished = 93;

// How much faster than recorded the replay runs: VLX730_TIME_SCALE here over the scale the
// recording was made at, so that a recording made with shortened waits is not shortened twice.
double replaySpeed(const vlxsim::ReplayScript& script)
{
    const char* text = std::getenv("VLX730_TIME_SCALE");
    const double scale = text && *text ? std::strtod(text, nullptr) : 1.0;
    return (scale >= 1.0 ? scale : 1.0) / script.recordedTimeScale;
}

// --replay: the one unit the recording saw, with its serial number.
std::optional<vlxsim::ReplayScript> loadReplay(vlxsim::SimOptions& options)
{
    if (options.replay.empty()) return std::nullopt;
    std::string error;
    const auto recording = vlxrec::readRecording(options.replay, error);
    auto script = recording ? vlxsim::replayScriptOf(*recording, error) : std::nullopt;
    if (!script) throw std::runtime_error("--replay: " + error);
    vlxsim::UnitIdentity identity = script->identity;
    if (!options.units.empty()) {
        identity.serialTty = options.units.front().serialTty;
        identity.commandTty = options.units.front().commandTty;
    }
    options.units = {identity};
    return script;
}

void startReplay(const vlxsim::SimOptions& options, const std::optional<vlxsim::ReplayScript>& script,
                 const std::vector<vlxsim::Unit*>& units)
{
    if (!script) return;
    const auto mode = options.replayLoose ? vlxsim::ReplayMode::Loose : vlxsim::ReplayMode::Strict;
    for (auto* unit : units) unit->replay(*script, mode, replaySpeed(*script));
}

// A replay's verdict once COMMAND ended: a differing request beats any status of COMMAND's.
int replayStatus(const std::optional<vlxsim::ReplayScript>& script, const std::vector<vlxsim::Unit*>& units, int status)
{
    if (!script) return status;
    for (auto* unit : units) {
        if (const auto mismatch = unit->replayMismatch()) {
            std::fprintf(stderr, "vlx730-sim: replay: %s\n", mismatch->c_str());
            return kReplayDiffered;
        }
        if (const size_t left = unit->replayRequestsLeft(); left > 0 && status == 0) {
            std::fprintf(stderr, "vlx730-sim: replay: the command ended with %zu of %zu recorded requests not made\n",
                         left, script->requests.size());
            status = kReplayUnfinished;
        }
    }
    return status;
}

// The per-unit faults, and the line that plugs units in one after another.
std::unique_ptr<vlxsim::InTurnPlugger> prepareUnits(const vlxsim::SimOptions& options,
                                                   const std::vector<vlxsim::Unit*>& units)
{
    constexpr int kEveryTry = 10;   // more than the program's tries per block
    for (auto* unit : units) {
        const auto fail = options.failBlock.find(unit->serial());
        if (fail == options.failBlock.end()) continue;
        unit->editKnobs([&](vlxsim::Knobs& k) {
            for (int t = 1; t <= kEveryTry; ++t) k.rejectedBlocks[{fail->second, t}] = "0001-0002";
        });
    }
    if (!options.inTurn) return nullptr;
    std::function<void()> whenDone;
    // ChildRunner passes a SIGINT sent to this process on to the command.
    if (options.interruptWhenDone) whenDone = [] { ::kill(::getpid(), SIGINT); };
    return std::make_unique<vlxsim::InTurnPlugger>(units, options.inTurnQuietMs, whenDone, options.replugs);
}

int runOnTestBed(vlxsim::SimOptions options)
{
    const auto script = loadReplay(options);
    // umockdev sends a test bed's udev events only from a process that runs with its preload
    // library; without them a program that waits on a udev monitor never sees a unit come.
    if (options.inTurn && !vlxsim::runsWithUmockdevPreload()) {
        std::fprintf(stderr, "vlx730-sim: --in-turn needs vlx730-sim run under umockdev-wrapper\n");
        return 2;
    }
    vlxsim::TestBed bed;
    for (const auto& id : options.units) bed.addUnit(id, options.knobs);
    for (int i = 0; i < options.foreignDevices; ++i) bed.addForeignDevice();
    auto plugger = prepareUnits(options, bed.units());
    startReplay(options, script, bed.units());

    const auto start = std::chrono::steady_clock::now();
    int status = vlxsim::runChild(options.command, bed.childEnvironment());
    plugger.reset();
    if (!options.portLog.empty()) writePortLog(options.portLog, bed.units());
    bed.stop();
    return replayStatus(script, bed.units(), finish(options, bed.units(), start, status));
}

int runOnGadgets(vlxsim::SimOptions options)
{
    if (auto why = vlxsim::gadgetBedUnavailable(); !why.empty()) {
        std::fprintf(stderr, "vlx730-sim: --gadget: %s\n", why.c_str());
        return 2;
    }
    using Plug = vlxsim::GadgetBed::ForeignPlug;
    const auto script = loadReplay(options);
    vlxsim::GadgetBed bed;
    for (const auto& id : options.units) bed.addUnit(id, options.knobs);
    for (int i = 0; i < options.foreignDevices; ++i) bed.addForeignDevice(Plug::Now);
    for (int i = 0; i < options.foreignOnRestart; ++i) bed.addForeignDevice(Plug::WhenUnitGoesAway);

    // The command talks to the real kernel, not to a umockdev test bed this process may be in.
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("UMOCKDEV_DIR");
    auto plugger = prepareUnits(options, bed.units());
    startReplay(options, script, bed.units());
    const auto start = std::chrono::steady_clock::now();
    int status = vlxsim::runChild(options.command, bed.childEnvironment());
    plugger.reset();
    bed.stop();
    status = replayStatus(script, bed.units(), finish(options, bed.units(), start, status));

    std::vector<uint8_t> foreign;
    for (const auto& bytes : bed.foreignBytes()) foreign.insert(foreign.end(), bytes.begin(), bytes.end());
    if (!options.foreignLog.empty() && !writeFile(options.foreignLog, foreign))
        std::fprintf(stderr, "vlx730-sim: cannot write %s\n", options.foreignLog.c_str());
    if (!foreign.empty()) {
        std::fprintf(stderr, "vlx730-sim: the foreign device received %zu bytes\n", foreign.size());
        if (status == 0) status = 91;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    vlxsim::SimOptions options;
    std::string error;
    if (!vlxsim::parseSimOptions(argc, argv, options, error)) return vlx::reportUsageError("vlx730-sim", error);
    if (options.help) {
        std::fputs(vlxsim::simUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) return vlx::printVersion("vlx730-sim");

    try {
        return options.gadget ? runOnGadgets(options) : runOnTestBed(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vlx730-sim: %s\n", e.what());
        return 2;
    }
}
