#pragma once
// The virtual unit: simulated VLX730 units on a umockdev test bed.
//
// A TestBed creates the umockdev test bed in this process (run the process under
// umockdev-wrapper, or start children with childEnvironment()). Each Unit added to it is a
// USB device 2e4b:<product> with the sysfs attribute `serial` and two CDC-ACM ttys:
// interface 00 (the USB-serial link, /dev/ttyACM<k> = port k+1) and interface 02 (the
// command channel). A thread per unit answers both links the way a unit does, checks every
// image block and reassembles the image, restarts (its /dev nodes go away for a while and
// come back with the new version) and injects the faults set in its Knobs.
//
// All methods are thread-safe; knobs may be changed while the program talks to the unit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vlxsim {

inline constexpr uint16_t kVendorId = 0x2e4b;
inline constexpr uint16_t kProductId = 0x0501;

// What a unit is, fixed when it is added.
struct UnitIdentity {
    uint32_t serial = 0x00012AB3;          // sysfs `serial` is this as 8 hex digits
    std::string usbSerialText;              // sysfs `serial` as given instead (a descriptor that says anything)
    uint16_t productId = kProductId;
    std::string version = "1.00";           // firmware version before any restart
    std::string versionAfterRestart;        // version after EINIT MODE=RESTART; empty: unchanged
    std::string fwvPrefix = "V:";           // the two characters in front of the version in FWV
    int serialTty = -1;                     // ttyACM index of interface 00; -1: lowest free
    int commandTty = -1;                    // ttyACM index of interface 02; -1: lowest free
};

// Request keys used by the per-request knobs below.
//   serial link:  "EWAIT", "EFIRM", "EINIT:RESTART", "EINIT:WARNING", "RUINF"
//   command link: "RCURP", "RWARP", "RSUCP", "RNSRV"
// Any other request (unknown name or mode) gets STATUS 0009-0001 on either link.

// One (block index, try) pair. Block index counts from 0 (block number 16); tries count
// from 1 and restart at 1 for every block.
using BlockTry = std::pair<int, int>;

struct Knobs {
    // ---- image blocks ----
    std::set<BlockTry> silentBlocks;                   // no reply to this try
    std::map<BlockTry, std::string> rejectedBlocks;    // reply STATUS text, e.g. "0001-0002"
    int unplugAfterBlock = -1;    // after accepting block index N (reply sent): go away
    int unplugForMs = -1;         // how long it stays away; -1: until replug()

    // ---- every request, by key ----
    std::set<std::string> silent;                      // never answered
    std::map<std::string, std::string> status;         // STATUS text instead of the default
    std::set<std::string> badChecksum;                 // reply with a wrong frame checksum

    // ---- every reply, both links ----
    int replyLatencyMs = 0;        // pause between the end of a request and the reply
    int commandLatencyMs = 0;      // added on the command channel only (a slow settings check)
    std::string garbage;           // bytes sent just before each reply ...
    bool garbageOnly = false;      // ... or instead of it
    int replyPieces = 1;           // the reply is written in this many pieces ...
    int pieceGapMs = 0;            // ... with this pause between them

    // ---- restart and unit information ----
    int restartDownMs = 1000;      // time away after EINIT MODE=RESTART (from the reply on)
    int restartDelayMs = 50;       // time between the reply and going away
    bool omitFwv = false;          // RUINF reply without FWV
    bool omitSer = false;          // RUINF reply without SER

    // ---- command channel ----
    // Values of the reply parameters per command; a value set here replaces the default
    // (see defaultSettings()), an empty map leaves the defaults.
    std::map<std::string, std::map<std::string, std::string>> settings;
    std::string settingsStatus = "0002-0000";  // STATUS of the four read commands
};

// A copy of the defaults changed by `edit`, e.g.
//   bed.addUnit(identityWith([](UnitIdentity& u) { u.serial = 0x22; }),
//               knobsWith([](Knobs& k) { k.replyLatencyMs = 20; }));
template <typename Edit>
UnitIdentity identityWith(Edit edit)
{
    UnitIdentity u;
    edit(u);
    return u;
}
template <typename Edit>
Knobs knobsWith(Edit edit)
{
    Knobs k;
    edit(k);
    return k;
}

// Default reply parameters of RCURP, RWARP, RSUCP and RNSRV (all values as text).
const std::map<std::string, std::map<std::string, std::string>>& defaultSettings();

enum class Link { Serial, Command };

struct ReceivedFrame {
    Link link;
    std::vector<uint8_t> bytes;     // as received (a whole frame, or a run of stray bytes)
    std::chrono::steady_clock::time_point at;
};

struct Counters {
    int serialOpens = 0, serialCloses = 0;      // program-side opens/closes of the tty (0 on a GadgetBed)
    int commandOpens = 0, commandCloses = 0;
    int blocksAccepted = 0, blocksRejected = 0;
    int restarts = 0;
    int unplugs = 0;
};

class TestBed;
class GadgetBed;
struct ReplayScript;
enum class ReplayMode;

class Unit {
public:
    ~Unit();
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    const UnitIdentity& identity() const;
    uint32_t serial() const;
    int serialPort() const;                 // COM port number: ttyACM index + 1
    std::string serialDevice() const;       // "/dev/ttyACM<k>"
    std::string commandDevice() const;

    Knobs knobs() const;
    void setKnobs(const Knobs& knobs);
    void editKnobs(const std::function<void(Knobs&)>& edit);

    // Every frame received on the link since start (or clearFrames()).
    std::vector<ReceivedFrame> frames(Link link) const;
    std::vector<ReceivedFrame> frames() const;   // both links, in order of arrival
    void clearFrames();
    // Waits until at least `count` frames have arrived on the link.
    bool waitForFrames(Link link, size_t count, std::chrono::milliseconds timeout) const;

    // The image reassembled from accepted blocks (data sizes trimmed to the image size
    // the blocks declare). Complete once the block of position 2 (or a one-block image)
    // was accepted.
    std::vector<uint8_t> image() const;
    bool imageComplete() const;
    // One line per rejected block: "block 17 try 1: crc" and the like.
    std::vector<std::string> rejections() const;

    Counters counters() const;
    std::string currentVersion() const;

    // Hot plug: the unit's /dev nodes go away (open fails; a program holding them gets
    // I/O errors) and come back (cooked tty modes, as a fresh ttyACM).
    void unplug();
    void replug();
    bool present() const;

    // Answers from a recording instead of as a unit does (vlx730-sim --replay): the recorded
    // replies after each request, its recorded going away and coming back, its pauses divided
    // by `speed`. A request that is not the recorded one ends the replay: the unit goes away.
    void replay(const ReplayScript& script, ReplayMode mode, double speed);
    // The first request that was not the recorded one, described; nothing while all matched.
    std::optional<std::string> replayMismatch() const;
    // Recorded requests the program has not made (yet).
    size_t replayRequestsLeft() const;

private:
    friend class TestBed;
    friend class GadgetBed;
    struct Impl;
    explicit Unit(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

class TestBed {
public:
    // Creates the umockdev test bed (only one may exist in a process).
    TestBed();
    ~TestBed();    // stops every unit
    TestBed(const TestBed&) = delete;
    TestBed& operator=(const TestBed&) = delete;

    // Adds a unit; its link threads start at once.
    Unit& addUnit(const UnitIdentity& identity = {}, const Knobs& knobs = {});
    // A USB device of another vendor/product with one tty on interface 00 that never answers.
    // Returns the ttyACM index.
    int addForeignDevice(uint16_t vendorId = 0x0403, uint16_t productId = 0x6001, int tty = -1);

    std::vector<Unit*> units() const;
    // Stops all unit threads (their ttys stay); start() runs them again.
    void stop();
    void start();

    std::string rootDir() const;     // UMOCKDEV_DIR
    // Variables a child process needs to see this test bed: LD_PRELOAD, UMOCKDEV_DIR,
    // VLX730_LOCK_DIR (the bed's own folder of run locks, also set in this process while the
    // bed exists) and, when this process runs under AddressSanitizer, ASAN_OPTIONS.
    std::vector<std::pair<std::string, std::string>> childEnvironment() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vlxsim
