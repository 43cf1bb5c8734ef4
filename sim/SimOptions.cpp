/*
 * Turns the simulator's command line into a SimOptions and builds the help text from the same
 * option lists. Entries made with val and sw carry a small store function that writes into the
 * options, and throws with the text for the user when a value is bad. simOptionTable joins the
 * four lists and adds the rules about which options go together. Some stores act on the units
 * listed at the moment they run, so the place of --add-unit and --no-unit among them matters.
 * Checks and defaults that need the whole command line follow in parseSimOptions, once the table
 * has been worked through.
 */
#include "sim/SimOptions.h"

#include "cmdline/OptionTable.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <stdexcept>

namespace vlxsim {
namespace {

// The whole text must be one decimal number that fits an int: empty text, spaces, a leading plus,
// trailing characters and overflow all throw. A leading minus is accepted, so -5 comes back as -5,
// and a lower limit is set elsewhere, as for --replug and --in-turn-quiet.
int toInt(const std::string& text, const std::string& option)
{
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) throw std::invalid_argument(option + ": not a number: " + text);
    return v;
}

// Takes bare hexadecimal digits, in either case, that fit 32 bits. 00012AB3 and 12ab3 give the
// same number. 0x12 is refused because from_chars reads the 0 and stops at the x, and a minus sign
// is refused because the target is unsigned.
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
    // The first colon separates: 3:2 gives block 3, try 2, while 3:2:1 leaves 2:1 for the try,
    // which toInt refuses.
    auto colon = text.find(':');
    if (colon == std::string::npos) throw std::invalid_argument(option + ": expected BLOCK:TRY, got " + text);
    return {toInt(text.substr(0, colon), option), toInt(text.substr(colon + 1), option)};
}

// "K=V" -> (K, V)
std::pair<std::string, std::string> toPair(const std::string& text, const std::string& option)
{
    // Only the first = separates, so the value may be empty or hold more of them: A=b=c gives A
    // and b=c. An empty key is refused.
    auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument(option + ": expected KEY=VALUE, got " + text);
    return {text.substr(0, eq), text.substr(eq + 1)};
}

} // namespace

// How long a unit must have been quiet before InTurnPlugger takes it as done, when --in-turn-quiet
// is not given. With no time scale and 1000 ms away for a restart this is 15000 + 1000 = 16000 ms.
// At scale 10 it is 1500 + 1000 = 2500 ms, and at scale 100 the 150 ms are raised to the floor,
// which gives 2000 ms.
int defaultInTurnQuietMs(const char* timeScale, int restartDownMs)
{
    constexpr double kRealTimeMs = 15000;
    constexpr int kFloorMs = 1000;
    double scale = 1;
    if (timeScale && *timeScale) {
        char* end = nullptr;
        // end shows whether the whole text was a number: for 10x it stays on the x, and the scale
        // remains 1.
        const double v = std::strtod(timeScale, &end);
        // The same range vlx730-update accepts; anything else leaves its waits unscaled.
        if (*end == '\0' && v >= 1.0 && v <= 10000.0) scale = v;
    }
    // The time away is added in full because InTurnPlugger counts from the last frame, which came
    // before the restart. At scale 100 with 1000 ms away, the floor alone would be used up by the
    // time the unit returned, and the unit would be unplugged before its read-back. A negative
    // time away counts as 0, so it cannot pull the result below the floor.
    return std::max(kFloorMs, static_cast<int>(kRealTimeMs / scale)) + std::max(0, restartDownMs);
}

namespace {

using Option = vlxcli::Option<SimOptions>;

// An option with a value; `store` may throw std::invalid_argument with the text to show.
template <typename Store> Option val(const char* name, const char* value, const char* help, Store store)
{
    // The lambda keeps its own copies of name and store, since it runs after val has returned.
    // name is copied as a pointer only, so it has to be a literal or live as long as the table.
    // store gets the name as its third argument, to put in front of its error texts.
    return vlxcli::valued<SimOptions>(name, value, help, [name, store](SimOptions& o, const std::string& v,
                                                                       const vlxcli::Wording&) {
        store(o, v, std::string(name));
        return std::string();
    });
}

template <typename Store> Option sw(const char* name, const char* help, Store store)
{
    // The value pointer stays unnamed because an option marked Takes::Nothing has no value to
    // read.
    return {name, nullptr, help, vlxcli::Takes::Nothing, [store](SimOptions& o, const std::string*, const vlxcli::Wording&) {
                store(o);
                return std::string();
            }};
}

// The reference points into o.units, so it is good only until that vector next grows or is
// cleared. The list can be empty here because --no-unit clears it; if --add-unit has run since,
// the added unit is the first one and this succeeds.
UnitIdentity& firstUnit(SimOptions& o, const std::string& option)
{
    if (o.units.empty()) throw std::invalid_argument(option + " after --no-unit");
    return o.units[0];
}

// Stores that loop over o.units, such as those of --product and --version, reach only the units
// present when they run. A unit added later still takes over such a value, because --add-unit
// copies the first unit.
const std::vector<Option> kUnitOptions = {
    val("--serial", "HEX", "serial number of the first unit (default 00012AB3)",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            UnitIdentity& unit = firstUnit(o, a);
            unit.serial = toHex(v, a);
        }),
    val("--usb-serial", "TEXT",
        "the first unit's USB serial string as the host reads it (sysfs\n"
        "`serial`), any text (default: the serial number as 8 hex digits)",
        [](SimOptions& o, const std::string& v, const std::string& a) { firstUnit(o, a).usbSerialText = v; }),
    val("--add-unit", "HEX", "one more unit with this serial number (repeatable)",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            // The new unit starts as a copy of the first, so it shares the product id and versions
            // set so far. What has to differ between units is then replaced: the serial number,
            // the USB serial text, which would otherwise repeat the first unit's, and the tty
            // indexes, which two units cannot share. With no unit in the list the copy starts from
            // the defaults, and the new unit becomes the first.
            UnitIdentity u = o.units.empty() ? UnitIdentity{} : o.units[0];
            u.serial = toHex(v, a);
            u.usbSerialText.clear();
            u.serialTty = u.commandTty = -1;
            o.units.push_back(u);
        }),
    sw("--no-unit", "no unit at all", [](SimOptions& o) { o.units.clear(); }),
    val("--serial-tty", "N", "ttyACM index of the first unit's USB-serial tty (port N+1)",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            UnitIdentity& unit = firstUnit(o, a);
            unit.serialTty = toInt(v, a);
        }),
    val("--product", "HEX", "product id of the units (default 0501)",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            const auto p = static_cast<uint16_t>(toHex(v, a));
            for (auto& u : o.units) u.productId = p;
        }),
    sw("--in-turn",
       "plug the units in one after another: only the first is attached at\n"
       "the start; a unit that was talked to and then stayed quiet for\n"
       "--in-turn-quiet MS is unplugged, and the next one is plugged in\n"
       "300 ms later (a production line, for --station)",
       [](SimOptions& o) { o.inTurn = true; }),
    val("--in-turn-quiet", "MS",
        "see --in-turn (default: longer than a run's pauses: 15000 divided by\n"
        "VLX730_TIME_SCALE when set, at least 1000, plus --restart-down)",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            // parseSimOptions reads a negative value as a request to compute the default, so one
            // typed by the user must be refused here. 0 is allowed.
            o.inTurnQuietMs = toInt(v, a);
            if (o.inTurnQuietMs < 0) throw std::invalid_argument(a + ": not a time: " + v);
        }),
    sw("--interrupt-when-done", "with --in-turn: send COMMAND SIGINT once the last unit is unplugged",
       [](SimOptions& o) { o.interruptWhenDone = true; }),
    val("--replug", "N",
        "with --in-turn: a unit that is done is plugged in again 300 ms later,\n"
        "N times, before the next one (an operator who retries); a replugged\n"
        "unit that nobody talks to within 15 s is done as well",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.replugs = toInt(v, a); }),
    val("--fail-block", "HEX:B", "the unit with serial number HEX rejects every try of block B",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            const auto colon = v.find(':');
            if (colon == std::string::npos) throw std::invalid_argument(a + ": expected HEX:BLOCK, got " + v);
            // The key is the number, not its text, so 12AB3:5 and 00012AB3:5 name the same unit.
            // Each unit has one such block: a second --fail-block for it replaces the first.
            // prepareUnits looks the unit up by serial number and enters the rejections for its
            // tries 1 to 10.
            o.failBlock[toHex(v.substr(0, colon), a)] = toInt(v.substr(colon + 1), a);
        }),
    sw("--foreign", "add a foreign USB-serial device (0403:6001) (repeatable)", [](SimOptions& o) { ++o.foreignDevices; }),
    sw("--foreign-on-restart",
       "with --gadget: a foreign gadget (0403:6001) that plugs in when a\n"
       "unit first goes away (restart or unplug), on the UDC it kept for\n"
       "itself, so that it can take the ttyACM numbers the unit freed",
       [](SimOptions& o) { ++o.foreignOnRestart; }),
    sw("--gadget", "units (and foreign devices) as USB gadgets on the real kernel", [](SimOptions& o) { o.gadget = true; }),
    val("--version", "TEXT", "firmware version before the restart (default 1.00)",
        [](SimOptions& o, const std::string& v, const std::string&) {
            for (auto& u : o.units) u.version = v;
        }),
    val("--version-after", "TEXT", "firmware version after EINIT MODE=RESTART (default: unchanged)",
        [](SimOptions& o, const std::string& v, const std::string&) {
            for (auto& u : o.units) u.versionAfterRestart = v;
        }),
    val("--fwv-prefix", "XX", "the two characters in front of the version in FWV (default \"V:\")",
        [](SimOptions& o, const std::string& v, const std::string&) {
            for (auto& u : o.units) u.fwvPrefix = v;
        }),
};

// These stores write to the one o.knobs that every unit is created with, so unlike the unit
// options they do not depend on where --add-unit stands.
const std::vector<Option> kKnobOptions = {
    val("--silent-block", "B:T", "no reply to try T of block B (repeatable)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.silentBlocks.insert(toBlockTry(v, a)); }),
    val("--reject-block", "B:T[=S]", "reply STATUS S (default 0001-0002) to try T of block B",
        [](SimOptions& o, const std::string& value, const std::string& a) {
            // The status is cut off before the rest is read as block and try: 3:2=0001-0005 gives
            // block 3, try 2 and status 0001-0005, while 3:2 alone keeps the default. Different
            // tries add up, and a repeated one takes the later status.
            std::string v = value;
            std::string status = "0001-0002";
            if (auto eq = v.find('='); eq != std::string::npos) {
                status = v.substr(eq + 1);
                v = v.substr(0, eq);
            }
            o.knobs.rejectedBlocks[toBlockTry(v, a)] = status;
        }),
    val("--unplug-after-block", "B", "go away after the reply to block B",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.unplugAfterBlock = toInt(v, a); }),
    val("--unplug-for", "MS", "... and come back after MS (default: stay away)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.unplugForMs = toInt(v, a); }),
    val("--silent", "KEY", "never answer KEY",
        [](SimOptions& o, const std::string& v, const std::string&) { o.knobs.silent.insert(v); }),
    val("--status", "KEY=TEXT", "reply STATUS TEXT to KEY, e.g. --status EINIT:WARNING=0001-0001",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            // The key is kept as typed, colon included: EINIT:WARNING=0001-0001 stores 0001-0001
            // under EINIT:WARNING. Giving the same key again replaces its text.
            auto [k, text] = toPair(v, a);
            o.knobs.status[k] = text;
        }),
    val("--bad-checksum", "KEY", "replies to KEY carry a wrong checksum",
        [](SimOptions& o, const std::string& v, const std::string&) { o.knobs.badChecksum.insert(v); }),
    val("--latency", "MS", "pause before every reply (default 0)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.replyLatencyMs = toInt(v, a); }),
    val("--command-latency", "MS", "further pause before each reply on the command channel (default 0)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.commandLatencyMs = toInt(v, a); }),
    val("--garbage", "TEXT", "send TEXT before every reply",
        [](SimOptions& o, const std::string& v, const std::string&) { o.knobs.garbage = v; }),
    sw("--garbage-only", "... instead of the reply", [](SimOptions& o) { o.knobs.garbageOnly = true; }),
    val("--pieces", "N", "write every reply in N pieces",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.replyPieces = toInt(v, a); }),
    val("--piece-gap", "MS", "pause between the pieces",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.pieceGapMs = toInt(v, a); }),
    val("--restart-down", "MS", "time away during a restart (default 1000)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.restartDownMs = toInt(v, a); }),
    val("--restart-delay", "MS", "time from the restart reply to going away (default 50)",
        [](SimOptions& o, const std::string& v, const std::string& a) { o.knobs.restartDelayMs = toInt(v, a); }),
    sw("--no-fwv", "RUINF reply without FWV", [](SimOptions& o) { o.knobs.omitFwv = true; }),
    sw("--no-ser", "RUINF reply without SER", [](SimOptions& o) { o.knobs.omitSer = true; }),
    val("--setting", "CMD.P=V", "reply parameter P of CMD is V, e.g. --setting RNSRV.HTTPINT=60",
        [](SimOptions& o, const std::string& v, const std::string& a) {
            // Splitting at = before looking for the dot lets the value contain dots of its own.
            // RNSRV.HTTPINT=60 is first cut into RNSRV.HTTPINT and 60, then stored as
            // settings[RNSRV][HTTPINT] = 60.
            auto [k, text] = toPair(v, a);
            auto dot = k.find('.');
            if (dot == std::string::npos) throw std::invalid_argument(a + ": expected CMD.PARAM=VALUE");
            o.knobs.settings[k.substr(0, dot)][k.substr(dot + 1)] = text;
        }),
    val("--settings-status", "TEXT", "STATUS of the settings commands (default 0002-0000)",
        [](SimOptions& o, const std::string& v, const std::string&) { o.knobs.settingsStatus = v; }),
};

// Only the path and the mode are stored here. loadReplay reads the recording later and replaces
// o.units with the one recorded unit, keeping just the tty indexes of the first unit from the
// command line.
const std::vector<Option> kReplayOptions = {
    vlxcli::text("--replay", "FILE", &SimOptions::replay,
                 "one unit that answers from a recording (vlx730-update --record):\n"
                 "its replies, pauses (shortened by VLX730_TIME_SCALE), going away\n"
                 "and coming back; the first request that differs ends the replay"),
    vlxcli::flag("--replay-loose", &SimOptions::replayLoose,
                 "with --replay: retries and timing may differ, the order of the\n"
                 "distinct requests may not"),
};

// An empty path stands for an output that was not asked for: SimMain tests each of them with
// empty() before it writes or compares anything.
const std::vector<Option> kOutputOptions = {
    vlxcli::text("--save-image", "PATH", &SimOptions::saveImage, "the first unit's reassembled image"),
    vlxcli::text("--expect-image", "PATH", &SimOptions::expectImage,
                 "the first unit's image, and that of every other unit that was sent\n"
                 "any block, must be this file whole"),
    vlxcli::text("--frame-log", "PATH", &SimOptions::frameLog,
                 "every received frame: \"<ms> <unit serial> serial|command <size> <hex>\""),
    vlxcli::text("--port-log", "PATH", &SimOptions::portLog,
                 "per unit: \"<unit serial> opens <n> closes <n>\" of its USB-serial tty\n"
                 "(not with --gadget: opens of the host's ttys cannot be seen there)"),
    vlxcli::text("--foreign-log", "PATH", &SimOptions::foreignLog,
                 "with --gadget: the bytes the foreign gadgets received, as sent\n"
                 "(the file is written, empty when they received nothing)"),
    vlxcli::helpOption<SimOptions>(),
    // Listed only: alone on the command line it is read before the table (parseSimOptions);
    // anywhere else the --version above takes the units' firmware version.
    {"--version", nullptr, "alone on the command line: print the program's version and exit"},
};

// simUsage passes the same column for all four lists, so their help texts line up across the
// sections.
constexpr size_t kHelpColumn = 26;

// The table is built on the first call and kept for later ones. It copies the four lists above, so
// it must not be called before they have been constructed, as could happen from another static
// initializer.
const vlxcli::OptionTable<SimOptions>& simOptionTable()
{
    static const vlxcli::OptionTable<SimOptions> table = [] {
        vlxcli::OptionTable<SimOptions> t;
        // Pointers are listed because an initializer list of the vectors themselves would copy
        // each one first. simUsage names the same four lists separately, so a new list has to be
        // added in both places.
        for (const auto* section : {&kUnitOptions, &kKnobOptions, &kReplayOptions, &kOutputOptions})
            t.options.insert(t.options.end(), section->begin(), section->end());
        // The rules refuse options that the chosen kind of run would not act on. For example, only
        // runOnTestBed writes the port log and only runOnGadgets writes the foreign log. --replay
        // excludes the options that change the number of units because loadReplay puts a single
        // unit in their place.
        t.rules = {
            vlxcli::excludes({"--serial-tty"}, {"--gadget"},
                             "--serial-tty cannot be used with --gadget (the host numbers the ttys)"),
            vlxcli::excludes({"--usb-serial"}, {"--gadget"}, "--usb-serial cannot be used with --gadget"),
            vlxcli::needs({"--foreign-on-restart"}, {"--gadget"}, "--foreign-on-restart needs --gadget"),
            vlxcli::excludes({"--port-log"}, {"--gadget"}, "--port-log cannot be used with --gadget"),
            vlxcli::needs({"--foreign-log"}, {"--gadget"}, "--foreign-log needs --gadget"),
            vlxcli::needs({"--interrupt-when-done"}, {"--in-turn"}, "--interrupt-when-done needs --in-turn"),
            vlxcli::needs({"--replug"}, {"--in-turn"}, "--replug needs --in-turn"),
            vlxcli::needs({"--replay-loose"}, {"--replay"}, "--replay-loose needs --replay"),
            vlxcli::excludes({"--replay"}, {"--in-turn", "--add-unit", "--no-unit"},
                             "--replay replays one unit: without --in-turn, --add-unit and --no-unit"),
        };
        t.unknownArgument = "unknown option %s";
        t.attachedValues = true;
        // Words after "--" are the command.
        t.rest = [](SimOptions& o, std::vector<std::string> command) { o.command = std::move(command); };
        return t;
    }();
    return table;
}

} // namespace

std::string simUsage()
{
    const auto& section = [](const std::vector<Option>& options) { return vlxcli::optionHelp(options, kHelpColumn); };
    // The exit statuses in this text are written by hand and have to change together with SimMain,
    // which sets 90 in finish, 91 in runOnGadgets, and 92 and 93 through replayStatus. The
    // defaults quoted in the option lists are likewise plain text, not taken from the values in
    // use.
    return R"(Usage: vlx730-sim [OPTIONS] -- COMMAND [ARGS...]

Runs COMMAND in a umockdev test bed that holds simulated VLX730 units (USB 2e4b:0501,
ttyACM on interface 00 for the USB-serial link, on interface 02 for the command channel).
COMMAND gets LD_PRELOAD=libumockdev-preload.so.0, UMOCKDEV_DIR and ASAN_OPTIONS with
verify_asan_link_order=0. The exit status is COMMAND's (128+N when a signal N ended it);
2 for a bad command line or when the units cannot be made; 90 when --expect-image does not
match; 91 when a foreign gadget received any byte (both only when COMMAND's status was 0);
with --replay 92 when a request differed from the recorded one (whatever COMMAND's status),
93 when COMMAND ended before making every recorded request (only when its status was 0).

With --gadget the units are USB gadgets on the real kernel instead (needs root, configfs
with libcomposite and a free UDC per device, e.g. from dummy_hcd): the host's cdc-acm
driver gives COMMAND real /dev/ttyACM* (numbered by the kernel) and COMMAND's environment
is left as it is, without LD_PRELOAD or UMOCKDEV_DIR. The units answer on /dev/ttyGS* and
go away by unbinding from their UDC. Opens of the program's ttys cannot be seen there.

Units and devices:
)" + section(kUnitOptions) +
           R"(
Knobs (every unit). KEY is EWAIT, EFIRM, EINIT:RESTART, EINIT:WARNING, RUINF, RCURP,
RWARP, RSUCP or RNSRV. Blocks count from 0 (block number 16), tries from 1.
)" + section(kKnobOptions) +
           R"(
Replay (see docs/recordings.md):
)" + section(kReplayOptions) +
           R"(
Outputs (written when COMMAND has ended):
)" + section(kOutputOptions);
}

// Returns false with error set when the command line cannot be used. o is filled in as the options
// are read, so after a failure it may hold part of them and should not be used.
bool parseSimOptions(int argc, char** argv, SimOptions& o, std::string& error)
{
    // --version takes the unit's firmware version; alone it asks for the program's own.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        // Returning here skips the table and the checks below, so no command is needed to ask for
        // the version.
        o.version = true;
        return true;
    }
    try {
        if (!vlxcli::parseOptions(simOptionTable(), std::vector<std::string>(argv + 1, argv + argc), 0, o, error))
            return false;
        // InTurnPlugger runs its rounds from 0 up to and including replugs, so with -1 it would
        // run none and never unplug a unit. 0 means one round: unplugged once and not plugged in
        // again.
        if (o.replugs < 0) throw std::invalid_argument("--replug: not a count: " + std::to_string(o.replugs));
        // --help has to pass without a command, since main prints the usage and ends before one
        // would be run.
        if (!o.help && o.command.empty()) throw std::invalid_argument("no command (put it after --)");
        // Computed last because it depends on restartDownMs, and --restart-down may stand anywhere
        // on the command line. With --restart-down 3000 and no time scale it becomes 18000 ms.
        if (o.inTurnQuietMs < 0) o.inTurnQuietMs = defaultInTurnQuietMs(std::getenv("VLX730_TIME_SCALE"), o.knobs.restartDownMs);
        return true;
    } catch (const std::exception& e) {
        // Exceptions from the stores that get this far and those thrown by the checks above end up
        // in the same error text, which main reports as a usage error.
        error = e.what();
        return false;
    }
}

} // namespace vlxsim
