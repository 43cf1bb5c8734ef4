#include "sim/SimOptions.h"

#include <charconv>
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

const char* simUsage()
{
    return R"(Usage: vlx730-sim [OPTIONS] -- COMMAND [ARGS...]

Runs COMMAND in a umockdev test bed that holds simulated VLX730 units (USB 2e4b:0501,
ttyACM on interface 00 for the USB-serial link, on interface 02 for the command channel).
COMMAND gets LD_PRELOAD=libumockdev-preload.so.0, UMOCKDEV_DIR and ASAN_OPTIONS with
verify_asan_link_order=0. The exit status is COMMAND's (128+N when a signal N ended it);
2 for a bad command line; 90 when --expect-image does not match.

Units and devices:
  --serial HEX            serial number of the first unit (default 00012AB3)
  --add-unit HEX          one more unit with this serial number (repeatable)
  --no-unit               no unit at all
  --serial-tty N          ttyACM index of the first unit's USB-serial tty (port N+1)
  --product HEX           product id of the units (default 0501)
  --foreign               add a foreign USB-serial device (0403:6001) (repeatable)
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
  --expect-image PATH     compare the first unit's image with this file
  --frame-log PATH        every received frame: "<ms> <unit serial> serial|command <size> <hex>"
  --port-log PATH         per unit: "<unit serial> opens <n> closes <n>" of its USB-serial tty
  --help                  this text
)";
}

bool parseSimOptions(int argc, char** argv, SimOptions& o, std::string& error)
{
    try {
        int i = 1;
        auto value = [&](const std::string& opt) -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(opt + " needs a value");
            return argv[++i];
        };
        for (; i < argc; ++i) {
            const std::string a = argv[i];
            if (a == "--") {
                for (++i; i < argc; ++i) o.command.push_back(argv[i]);
                break;
            }
            if (a == "--help" || a == "-h") o.help = true;
            else if (a == "--serial") { if (o.units.empty()) throw std::invalid_argument("--serial after --no-unit"); o.units[0].serial = toHex(value(a), a); }
            else if (a == "--add-unit") { UnitIdentity u = o.units.empty() ? UnitIdentity{} : o.units[0]; u.serial = toHex(value(a), a); u.serialTty = u.commandTty = -1; o.units.push_back(u); }
            else if (a == "--no-unit") o.units.clear();
            else if (a == "--serial-tty") { if (o.units.empty()) throw std::invalid_argument("--serial-tty after --no-unit"); o.units[0].serialTty = toInt(value(a), a); }
            else if (a == "--product") { const auto p = static_cast<uint16_t>(toHex(value(a), a)); for (auto& u : o.units) u.productId = p; }
            else if (a == "--foreign") ++o.foreignDevices;
            else if (a == "--version") { const auto v = value(a); for (auto& u : o.units) u.version = v; }
            else if (a == "--version-after") { const auto v = value(a); for (auto& u : o.units) u.versionAfterRestart = v; }
            else if (a == "--fwv-prefix") { const auto v = value(a); for (auto& u : o.units) u.fwvPrefix = v; }
            else if (a == "--silent-block") o.knobs.silentBlocks.insert(toBlockTry(value(a), a));
            else if (a == "--reject-block") {
                std::string v = value(a);
                std::string status = "0001-0002";
                if (auto eq = v.find('='); eq != std::string::npos) { status = v.substr(eq + 1); v = v.substr(0, eq); }
                o.knobs.rejectedBlocks[toBlockTry(v, a)] = status;
            }
            else if (a == "--unplug-after-block") o.knobs.unplugAfterBlock = toInt(value(a), a);
            else if (a == "--unplug-for") o.knobs.unplugForMs = toInt(value(a), a);
            else if (a == "--silent") o.knobs.silent.insert(value(a));
            else if (a == "--status") { auto [k, v] = toPair(value(a), a); o.knobs.status[k] = v; }
            else if (a == "--bad-checksum") o.knobs.badChecksum.insert(value(a));
            else if (a == "--latency") o.knobs.replyLatencyMs = toInt(value(a), a);
            else if (a == "--garbage") o.knobs.garbage = value(a);
            else if (a == "--garbage-only") o.knobs.garbageOnly = true;
            else if (a == "--pieces") o.knobs.replyPieces = toInt(value(a), a);
            else if (a == "--piece-gap") o.knobs.pieceGapMs = toInt(value(a), a);
            else if (a == "--restart-down") o.knobs.restartDownMs = toInt(value(a), a);
            else if (a == "--restart-delay") o.knobs.restartDelayMs = toInt(value(a), a);
            else if (a == "--no-fwv") o.knobs.omitFwv = true;
            else if (a == "--no-ser") o.knobs.omitSer = true;
            else if (a == "--setting") {
                auto [k, v] = toPair(value(a), a);
                auto dot = k.find('.');
                if (dot == std::string::npos) throw std::invalid_argument(a + ": expected CMD.PARAM=VALUE");
                o.knobs.settings[k.substr(0, dot)][k.substr(dot + 1)] = v;
            }
            else if (a == "--settings-status") o.knobs.settingsStatus = value(a);
            else if (a == "--save-image") o.saveImage = value(a);
            else if (a == "--expect-image") o.expectImage = value(a);
            else if (a == "--frame-log") o.frameLog = value(a);
            else if (a == "--port-log") o.portLog = value(a);
            else throw std::invalid_argument("unknown option " + a);
        }
        if (!o.help && o.command.empty()) throw std::invalid_argument("no command (put it after --)");
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

} // namespace vlxsim
