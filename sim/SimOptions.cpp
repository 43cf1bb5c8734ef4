#include "sim/SimOptions.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <getopt.h>
#include <cstdint>
#include <stdexcept>

namespace vlxsim {
namespace {

int toInt(const std::string& text, const std::string& option)
{
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) throw std::invalid_argument(option + ": not a number: " + text);
    return v;
}

uint32_t toHex(const std::string& text, const std::string& option)
{
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument(option + ": not hexadecimal: " + text);
    return v;
}

// "B:T" -> (B, T)
BlockTry toBlockTry(const std::string& text, const std::string& option)
{
    auto colon = text.find(':');
    if (colon == std::string::npos) throw std::invalid_argument(option + ": expected BLOCK:TRY, got " + text);
    return {toInt(text.substr(0, colon), option), toInt(text.substr(colon + 1), option)};
}

// "K=V" -> (K, V)
std::pair<std::string, std::string> toPair(const std::string& text, const std::string& option)
{
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument(option + ": expected KEY=VALUE, got " + text);
    return {text.substr(0, eq), text.substr(eq + 1)};
}

} // namespace

int defaultInTurnQuietMs(const char* timeScale, int restartDownMs)
{
    constexpr double kRealTimeMs = 15000;
    constexpr int kFloorMs = 1000;
    double scale = 1;
    if (timeScale && *timeScale) {
        char* end = nullptr;
        const double v = std::strtod(timeScale, &end);
        // The same range vlx730-update accepts; anything else leaves its waits unscaled.
        if (*end == '\0' && v >= 1.0 && v <= 10000.0) scale = v;
    }
    return std::max(kFloorMs, static_cast<int>(kRealTimeMs / scale)) + std::max(0, restartDownMs);
}

const char* simUsage()
{
    return R"(Usage: vlx730-sim [OPTIONS] -- COMMAND [ARGS...]

Runs COMMAND in a umockdev test bed that holds simulated VLX730 units (USB 2e4b:0501,
ttyACM on interface 00 for the USB-serial link, on interface 02 for the command channel).
COMMAND gets LD_PRELOAD=libumockdev-preload.so.0, UMOCKDEV_DIR and ASAN_OPTIONS with
verify_asan_link_order=0. The exit status is COMMAND's (128+N when a signal N ended it);
2 for a bad command line or when the units cannot be made; 90 when --expect-image does not
match; 91 when a foreign gadget received any byte (both only when COMMAND's status was 0).

With --gadget the units are USB gadgets on the real kernel instead (needs root, configfs
with libcomposite and a free UDC per device, e.g. from dummy_hcd): the host's cdc-acm
driver gives COMMAND real /dev/ttyACM* (numbered by the kernel) and COMMAND's environment
is left as it is, without LD_PRELOAD or UMOCKDEV_DIR. The units answer on /dev/ttyGS* and
go away by unbinding from their UDC. Opens of the program's ttys cannot be seen there.

Units and devices:
  --serial HEX            serial number of the first unit (default 00012AB3)
  --usb-serial TEXT       the first unit's USB serial string as the host reads it (sysfs
                          `serial`), any text (default: the serial number as 8 hex digits)
  --add-unit HEX          one more unit with this serial number (repeatable)
  --no-unit               no unit at all
  --serial-tty N          ttyACM index of the first unit's USB-serial tty (port N+1)
  --product HEX           product id of the units (default 0501)
  --in-turn               plug the units in one after another: only the first is attached at
                          the start; a unit that was talked to and then stayed quiet for
                          --in-turn-quiet MS is unplugged, and the next one is plugged in
                          300 ms later (a production line, for --station)
  --in-turn-quiet MS      see --in-turn (default: longer than a run's pauses: 15000 divided by
                          VLX730_TIME_SCALE when set, at least 1000, plus --restart-down)
  --interrupt-when-done   with --in-turn: send COMMAND SIGINT once the last unit is unplugged
  --replug N              with --in-turn: a unit that is done is plugged in again 300 ms later,
                          N times, before the next one (an operator who retries); a replugged
                          unit that nobody talks to within 15 s is done as well
  --fail-block HEX:B      the unit with serial number HEX rejects every try of block B
  --foreign               add a foreign USB-serial device (0403:6001) (repeatable)
  --foreign-on-restart    with --gadget: a foreign gadget (0403:6001) that plugs in when a
                          unit first goes away (restart or unplug), on the UDC it kept for
                          itself, so that it can take the ttyACM numbers the unit freed
  --gadget                units (and foreign devices) as USB gadgets on the real kernel
  --version TEXT          firmware version before the restart (default 1.00)
  --version-after TEXT    firmware version after EINIT MODE=RESTART (default: unchanged)
  --fwv-prefix XX         the two characters in front of the version in FWV (default "V:")

Knobs (every unit). KEY is EWAIT, EFIRM, EINIT:RESTART, EINIT:WARNING, RUINF, RCURP,
RWARP, RSUCP or RNSRV. Blocks count from 0 (block number 16), tries from 1.
  --silent-block B:T      no reply to try T of block B (repeatable)
  --reject-block B:T[=S]  reply STATUS S (default 0001-0002) to try T of block B
  --unplug-after-block B  go away after the reply to block B
  --unplug-for MS         ... and come back after MS (default: stay away)
  --silent KEY            never answer KEY
  --status KEY=TEXT       reply STATUS TEXT to KEY, e.g. --status EINIT:WARNING=0001-0001
  --bad-checksum KEY      replies to KEY carry a wrong checksum
  --latency MS            pause before every reply (default 0)
  --command-latency MS    further pause before each reply on the command channel (default 0)
  --garbage TEXT          send TEXT before every reply
  --garbage-only          ... instead of the reply
  --pieces N              write every reply in N pieces
  --piece-gap MS          pause between the pieces
  --restart-down MS       time away during a restart (default 1000)
  --restart-delay MS      time from the restart reply to going away (default 50)
  --no-fwv                RUINF reply without FWV
  --no-ser                RUINF reply without SER
  --setting CMD.P=V       reply parameter P of CMD is V, e.g. --setting RNSRV.HTTPINT=60
  --settings-status TEXT  STATUS of the settings commands (default 0002-0000)

Outputs (written when COMMAND has ended):
  --save-image PATH       the first unit's reassembled image
  --expect-image PATH     the first unit's image, and that of every other unit that was sent
                          any block, must be this file whole
  --frame-log PATH        every received frame: "<ms> <unit serial> serial|command <size> <hex>"
  --port-log PATH         per unit: "<unit serial> opens <n> closes <n>" of its USB-serial tty
                          (not with --gadget: opens of the host's ttys cannot be seen there)
  --foreign-log PATH      with --gadget: the bytes the foreign gadgets received, as sent
                          (the file is written, empty when they received nothing)
  --help                  print this text and exit
  --version               alone on the command line: print the program's version and exit
)";
}

namespace {

// Long options without a one-letter form get numbers above any character.
enum Option : int {
    kSerial = 256, kAddUnit, kNoUnit, kSerialTty, kProduct, kForeign, kForeignOnRestart, kVersion, kVersionAfter,
    kFwvPrefix, kSilentBlock, kRejectBlock, kUnplugAfterBlock, kUnplugFor, kSilent, kStatus, kBadChecksum, kLatency,
    kCommandLatency, kGarbage, kGarbageOnly, kPieces, kPieceGap, kRestartDown, kRestartDelay, kNoFwv, kNoSer, kSetting,
    kSettingsStatus, kSaveImage, kExpectImage, kFrameLog, kPortLog, kForeignLog, kGadget, kInTurn, kInTurnQuiet,
    kInterruptWhenDone, kReplug, kFailBlock, kUsbSerial, kHelp = 'h',
};

const option kOptions[] = {
    {"serial", required_argument, nullptr, kSerial},
    {"usb-serial", required_argument, nullptr, kUsbSerial},
    {"add-unit", required_argument, nullptr, kAddUnit},
    {"no-unit", no_argument, nullptr, kNoUnit},
    {"serial-tty", required_argument, nullptr, kSerialTty},
    {"product", required_argument, nullptr, kProduct},
    {"foreign", no_argument, nullptr, kForeign},
    {"foreign-on-restart", no_argument, nullptr, kForeignOnRestart},
    {"version", required_argument, nullptr, kVersion},
    {"version-after", required_argument, nullptr, kVersionAfter},
    {"fwv-prefix", required_argument, nullptr, kFwvPrefix},
    {"silent-block", required_argument, nullptr, kSilentBlock},
    {"reject-block", required_argument, nullptr, kRejectBlock},
    {"unplug-after-block", required_argument, nullptr, kUnplugAfterBlock},
    {"unplug-for", required_argument, nullptr, kUnplugFor},
    {"silent", required_argument, nullptr, kSilent},
    {"status", required_argument, nullptr, kStatus},
    {"bad-checksum", required_argument, nullptr, kBadChecksum},
    {"latency", required_argument, nullptr, kLatency},
    {"command-latency", required_argument, nullptr, kCommandLatency},
    {"garbage", required_argument, nullptr, kGarbage},
    {"garbage-only", no_argument, nullptr, kGarbageOnly},
    {"pieces", required_argument, nullptr, kPieces},
    {"piece-gap", required_argument, nullptr, kPieceGap},
    {"restart-down", required_argument, nullptr, kRestartDown},
    {"restart-delay", required_argument, nullptr, kRestartDelay},
    {"no-fwv", no_argument, nullptr, kNoFwv},
    {"no-ser", no_argument, nullptr, kNoSer},
    {"setting", required_argument, nullptr, kSetting},
    {"settings-status", required_argument, nullptr, kSettingsStatus},
    {"save-image", required_argument, nullptr, kSaveImage},
    {"expect-image", required_argument, nullptr, kExpectImage},
    {"frame-log", required_argument, nullptr, kFrameLog},
    {"port-log", required_argument, nullptr, kPortLog},
    {"foreign-log", required_argument, nullptr, kForeignLog},
    {"in-turn", no_argument, nullptr, kInTurn},
    {"in-turn-quiet", required_argument, nullptr, kInTurnQuiet},
    {"interrupt-when-done", no_argument, nullptr, kInterruptWhenDone},
    {"replug", required_argument, nullptr, kReplug},
    {"fail-block", required_argument, nullptr, kFailBlock},
    {"gadget", no_argument, nullptr, kGadget},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

void apply(int opt, const std::string& a, const std::string& value, SimOptions& o)
{
    switch (opt) {
    case kHelp: o.help = true; break;
    case kSerial:
        if (o.units.empty()) throw std::invalid_argument("--serial after --no-unit");
        o.units[0].serial = toHex(value, a);
        break;
    case kUsbSerial:
        if (o.units.empty()) throw std::invalid_argument("--usb-serial after --no-unit");
        o.units[0].usbSerialText = value;
        break;
    case kAddUnit: {
        UnitIdentity u = o.units.empty() ? UnitIdentity{} : o.units[0];
        u.serial = toHex(value, a);
        u.usbSerialText.clear();
        u.serialTty = u.commandTty = -1;
        o.units.push_back(u);
        break;
    }
    case kNoUnit: o.units.clear(); break;
    case kSerialTty:
        if (o.units.empty()) throw std::invalid_argument("--serial-tty after --no-unit");
        o.units[0].serialTty = toInt(value, a);
        break;
    case kProduct: {
        const auto p = static_cast<uint16_t>(toHex(value, a));
        for (auto& u : o.units) u.productId = p;
        break;
    }
    case kForeign: ++o.foreignDevices; break;
    case kForeignOnRestart: ++o.foreignOnRestart; break;
    case kVersion: for (auto& u : o.units) u.version = value; break;
    case kVersionAfter: for (auto& u : o.units) u.versionAfterRestart = value; break;
    case kFwvPrefix: for (auto& u : o.units) u.fwvPrefix = value; break;
    case kSilentBlock: o.knobs.silentBlocks.insert(toBlockTry(value, a)); break;
    case kRejectBlock: {
        std::string v = value;
        std::string status = "0001-0002";
        if (auto eq = v.find('='); eq != std::string::npos) {
            status = v.substr(eq + 1);
            v = v.substr(0, eq);
        }
        o.knobs.rejectedBlocks[toBlockTry(v, a)] = status;
        break;
    }
    case kUnplugAfterBlock: o.knobs.unplugAfterBlock = toInt(value, a); break;
    case kUnplugFor: o.knobs.unplugForMs = toInt(value, a); break;
    case kInTurn: o.inTurn = true; break;
    case kInTurnQuiet:
        o.inTurnQuietMs = toInt(value, a);
        if (o.inTurnQuietMs < 0) throw std::invalid_argument(a + ": not a time: " + value);
        break;
    case kInterruptWhenDone: o.interruptWhenDone = true; break;
    case kReplug: o.replugs = toInt(value, a); break;
    case kFailBlock: {
        const auto colon = value.find(':');
        if (colon == std::string::npos) throw std::invalid_argument(a + ": expected HEX:BLOCK, got " + value);
        o.failBlock[toHex(value.substr(0, colon), a)] = toInt(value.substr(colon + 1), a);
        break;
    }
    case kSilent: o.knobs.silent.insert(value); break;
    case kStatus: {
        auto [k, v] = toPair(value, a);
        o.knobs.status[k] = v;
        break;
    }
    case kBadChecksum: o.knobs.badChecksum.insert(value); break;
    case kLatency: o.knobs.replyLatencyMs = toInt(value, a); break;
    case kCommandLatency: o.knobs.commandLatencyMs = toInt(value, a); break;
    case kGarbage: o.knobs.garbage = value; break;
    case kGarbageOnly: o.knobs.garbageOnly = true; break;
    case kPieces: o.knobs.replyPieces = toInt(value, a); break;
    case kPieceGap: o.knobs.pieceGapMs = toInt(value, a); break;
    case kRestartDown: o.knobs.restartDownMs = toInt(value, a); break;
    case kRestartDelay: o.knobs.restartDelayMs = toInt(value, a); break;
    case kNoFwv: o.knobs.omitFwv = true; break;
    case kNoSer: o.knobs.omitSer = true; break;
    case kSetting: {
        auto [k, v] = toPair(value, a);
        auto dot = k.find('.');
        if (dot == std::string::npos) throw std::invalid_argument(a + ": expected CMD.PARAM=VALUE");
        o.knobs.settings[k.substr(0, dot)][k.substr(dot + 1)] = v;
        break;
    }
    case kSettingsStatus: o.knobs.settingsStatus = value; break;
    case kSaveImage: o.saveImage = value; break;
    case kExpectImage: o.expectImage = value; break;
    case kFrameLog: o.frameLog = value; break;
    case kPortLog: o.portLog = value; break;
    case kForeignLog: o.foreignLog = value; break;
    case kGadget: o.gadget = true; break;
    default: break;
    }
}

} // namespace

bool parseSimOptions(int argc, char** argv, SimOptions& o, std::string& error)
{
    // --version takes the unit's firmware version; alone it asks for the program's own.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        o.version = true;
        return true;
    }
    try {
        // '+': options end at the first word that is none; ':': a missing value is reported
        // as such, and getopt itself prints nothing.
        optind = 0;
        opterr = 0;
        for (;;) {
            const int before = optind == 0 ? 1 : optind;
            const int opt = getopt_long(argc, argv, "+:h", kOptions, nullptr);
            if (opt == -1) break;
            const std::string word = before < argc ? argv[before] : "";
            const std::string name = word.substr(0, word.find('='));
            if (opt == ':') throw std::invalid_argument(name + " needs a value");
            if (opt == '?') throw std::invalid_argument("unknown option " + word);
            apply(opt, name, optarg ? optarg : "", o);
        }
        if (optind < argc) {
            // Words after "--" are the command; any other word where an option belongs is an error.
            if (std::string(argv[optind - 1]) != "--") throw std::invalid_argument("unknown option " + std::string(argv[optind]));
            for (int i = optind; i < argc; ++i) o.command.push_back(argv[i]);
        }
        if (o.gadget && o.units.size() > 0 && o.units[0].serialTty >= 0)
            throw std::invalid_argument("--serial-tty cannot be used with --gadget (the host numbers the ttys)");
        if (o.gadget && o.units.size() > 0 && !o.units[0].usbSerialText.empty())
            throw std::invalid_argument("--usb-serial cannot be used with --gadget");
        if (!o.gadget && o.foreignOnRestart > 0) throw std::invalid_argument("--foreign-on-restart needs --gadget");
        if (o.gadget && !o.portLog.empty()) throw std::invalid_argument("--port-log cannot be used with --gadget");
        if (!o.gadget && !o.foreignLog.empty()) throw std::invalid_argument("--foreign-log needs --gadget");
        if (o.interruptWhenDone && !o.inTurn) throw std::invalid_argument("--interrupt-when-done needs --in-turn");
        if (o.replugs != 0 && !o.inTurn) throw std::invalid_argument("--replug needs --in-turn");
        if (o.replugs < 0) throw std::invalid_argument("--replug: not a count: " + std::to_string(o.replugs));
        if (!o.help && o.command.empty()) throw std::invalid_argument("no command (put it after --)");
        if (o.inTurnQuietMs < 0) o.inTurnQuietMs = defaultInTurnQuietMs(std::getenv("VLX730_TIME_SCALE"), o.knobs.restartDownMs);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace vlxsim
