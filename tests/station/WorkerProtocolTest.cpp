// The worker protocol: a gang station's command line for its workers, their event lines and
// their --json line. What the writers write, the readers read back as it was; the spelling on
// the wire stays as the station, the docs and the history rely on; a line a worker could not
// have written (cut short, nonsense, out of range) is refused with a reason.
#include "station/StationLot.h"
#include "station/WorkerArgs.h"
#include "station/WorkerEvent.h"
#include "station/WorkerReport.h"
#include "station/WorkerWords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// Gives the fields shared by the sample events, and the caller sets what its kind needs on top.
// The timestamp has millisecond digits and is far beyond 32 bits, so a reader that rounded or
// narrowed it would break the round trip. Fields left at their defaults are part of the check too,
// since events are compared whole.
WorkerEvent eventOf(WorkerEventKind kind)
{
    WorkerEvent e;
    e.kind = kind;
    e.timeMs = 1'767'225'600'123;
    e.serial = "00012AB3";
    e.slot = 3;
    return e;
}

// Builds the samples for the round trip and for the cut-line check, several for a kind whose
// optional fields may be set or not. The order matters: the refusal test takes its well-formed
// block line from position 5, counting from 0 (four discoveries, a wait, then the block), so new
// samples belong after that one or the index there must move too.
std::vector<WorkerEvent> everyKindOfEvent()
{
    std::vector<WorkerEvent> events;
    // Each sample starts from a fresh eventOf(), so nothing one lambda sets can leak into the next
    // event.
    auto add = [&](WorkerEventKind kind, auto&& fill) {
        WorkerEvent e = eventOf(kind);
        fill(e);
        events.push_back(e);
    };
    add(WorkerEventKind::Discovery, [](WorkerEvent& e) {
        e.port = 1;
        e.record = "0f0e0d0c-0b0a-4908-8706-050403020100";
    });
    add(WorkerEventKind::Discovery, [](WorkerEvent& e) { e.port = 2; });                // no record begun
    add(WorkerEventKind::Discovery, [](WorkerEvent& e) { e.port = -3; });               // refused: busy
    // An empty serial is written as null and slot 0 leaves the slot key out; reading the line must
    // turn both back into the empty string and 0.
    add(WorkerEventKind::Discovery, [](WorkerEvent& e) {   // a single run, no unit yet
        e.serial.clear();
        e.slot = 0;
    });
    add(WorkerEventKind::Wait, [](WorkerEvent& e) { e.result = 0; });
    add(WorkerEventKind::Block, [](WorkerEvent& e) {
        e.index = 63;
        e.count = 64;
        e.bytes = 262'144;
        e.rate = 11'520;
    });
    add(WorkerEventKind::Restart, [](WorkerEvent& e) { e.result = 1002; });
    add(WorkerEventKind::ReadBack, [](WorkerEvent& e) {
        e.attempt = 2;
        e.accepted = true;
    });
    add(WorkerEventKind::ReadBack, [](WorkerEvent& e) { e.attempt = 1; });
    add(WorkerEventKind::Image, [](WorkerEvent& e) {
        e.size = 262'144;
        e.sha256 = std::string(64, 'a');
    });
    // The four phase times all differ, so a reader that mixed up two of them would fail the
    // comparison.
    add(WorkerEventKind::Result, [](WorkerEvent& e) {
        e.status = 0;
        e.outcome = WorkerOutcome::Confirmed;
        e.phases = {21'000, 9'500, 1'000, 4'000};
    });
    add(WorkerEventKind::Result, [](WorkerEvent& e) {
        e.exitStatus = 2;
        e.outcome = WorkerOutcome::Refused;   // no status, no phase reached
    });
    // A negative status must keep its sign, and a single phase set must come back with the other
    // three still unset, not as 0.
    add(WorkerEventKind::Result, [](WorkerEvent& e) {
        e.status = -11;
        e.exitStatus = 1;
        e.outcome = WorkerOutcome::NotConfirmed;
        e.phases.transferMs = 300;
    });
    add(WorkerEventKind::StationWaiting, [](WorkerEvent&) {});
    add(WorkerEventKind::StationRefused, [](WorkerEvent& e) { e.reason = "unit-busy"; });
    return events;
}

// Checks the trip in both directions: the event read equals the one written, and writing it again
// gives the same line. The second check also catches a difference in spelling that comparing
// events would not show.
TEST(WorkerEvents, EveryKindReadsBackAsItWasWritten)
{
    std::set<WorkerEventKind> kinds;
    for (const auto& written : everyKindOfEvent()) {
        const std::string line = writeWorkerEvent(written);
        SCOPED_TRACE(line);
        kinds.insert(written.kind);
        const WorkerLine read = readWorkerEvent(line);
        // Must stop the test here, because the checks below dereference the event.
        ASSERT_TRUE(read.event) << read.error;
        EXPECT_TRUE(read.jsonObject);
        EXPECT_EQ(*read.event, written);
        EXPECT_EQ(writeWorkerEvent(*read.event), line);
    }
    // The set folds samples of the same kind together, so this counts kinds and not samples:
    // fifteen events, nine kinds. A sample of a further kind raises the number.
    EXPECT_EQ(kinds.size(), 9u) << "every kind of event";
}

// The lines as the station's operators, their tools and the docs read them.
TEST(WorkerEvents, TheLinesKeepTheirSpelling)
{
    // The comparison is of the exact text, so key order (alphabetical), the lack of spaces and the
    // choice between null and a left-out key are all fixed here. A record not begun is written as
    // null.
    WorkerEvent discovery = eventOf(WorkerEventKind::Discovery);
    discovery.port = 1;
    EXPECT_EQ(writeWorkerEvent(discovery), R"({"event":"discovery","port":1,"record":null,"serial":"00012AB3",)"
                                           R"("serial_hex":"00012AB3","slot":3,"time_ms":1767225600123})");
    WorkerEvent result = eventOf(WorkerEventKind::Result);
    // The serial goes out as it was given, while serial_hex is the same number in eight upper-case
    // hex digits: "12ab3" becomes "00012AB3". With slot 0 the line has no slot key at all, unlike
    // the phases not reached, which stay in it as null.
    result.serial = "12ab3";
    result.slot = 0;
    result.exitStatus = 1;
    result.status = 3;
    result.outcome = WorkerOutcome::NotConfirmed;
    result.phases.transferMs = 5;
    EXPECT_EQ(writeWorkerEvent(result),
              R"({"event":"result","exit":1,"outcome":"not-confirmed","phases":{"check_ms":null,"read_back_ms":null,)"
              R"("restart_ms":null,"transfer_ms":5},"serial":"12ab3","serial_hex":"00012AB3","status":3,)"
              R"("time_ms":1767225600123})");
    // Without a serial both spellings of it are null; the slot is still written because it is set.
    WorkerEvent unknownUnit = eventOf(WorkerEventKind::StationWaiting);
    unknownUnit.serial = "";
    EXPECT_EQ(writeWorkerEvent(unknownUnit),
              R"({"event":"station-waiting","serial":null,"serial_hex":null,"slot":3,"time_ms":1767225600123})");
}

TEST(WorkerEvents, ALineNoWorkerWroteIsRefusedWithItsReason)
{
    // The sample at position 5 is the block event. It is well formed by itself, so in the case
    // that appends to it only the trailing text can be the cause of the refusal.
    const std::string block = writeWorkerEvent(everyKindOfEvent()[5]);
    // The valid opening of a block event, left unclosed; each case that uses it adds the remaining
    // keys with one thing wrong.
    const std::string head = R"({"event":"block","serial":null,"time_ms":1,)";
    struct Case {
        const char* name;
        std::string line;
        bool jsonObject;   // a JSON object, though no event; false: a plain note
    };
    // The first seven lines do not parse as a JSON object; the others do, but fail on a key. The
    // numeric cases sit at different limits: 1e999 does not fit a double and fails the parse
    // itself, 1e300 fits but is far past the whole numbers a double holds exactly, and 4294967296
    // is 2^32, one more than 32 bits can hold.
    const Case cases[] = {
        {"empty", "", false},
        {"a plain note", "vlx730-update: the unit restarts", false},
        {"an array", "[1,2]", false},
        {"not closed", "{", false},
        {"text after the object", block + " x", false},
        {"nested beyond the bound", "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", false},
        {"a number beyond a double", head + R"("index":1e999,"count":1,"bytes":1,"rate":1})", false},
        {"no event name", R"({"time_ms":1})", true},
        {"an unknown event", R"({"event":"teleport","time_ms":1})", true},
        {"the event name not a string", R"({"event":7,"time_ms":1})", true},
        {"no time", R"({"event":"station-waiting"})", true},
        {"a key missing", head + R"("index":1,"count":2,"bytes":3})", true},
        {"a number as text", head + R"("index":"1","count":2,"bytes":3,"rate":4})", true},
        {"a fraction", head + R"("index":1.5,"count":2,"bytes":3,"rate":4})", true},
        {"beyond 32 bits", head + R"("index":4294967296,"count":2,"bytes":3,"rate":4})", true},
        {"beyond a double's whole numbers", head + R"("index":1,"count":2,"bytes":1e300,"rate":4})", true},
        {"slot 0", R"({"event":"station-waiting","time_ms":1,"slot":0})", true},
        {"an unknown outcome", R"({"event":"result","time_ms":1,"exit":0,"outcome":"great","status":0})", true},
        {"a phase not a number",
         R"({"event":"result","time_ms":1,"exit":0,"outcome":"confirmed","phases":{"check_ms":"x"}})", true},
        {"accepted not a boolean", R"({"event":"read-back","time_ms":1,"try":1,"accepted":1})", true},
        {"a serial not a string", R"({"event":"wait","time_ms":1,"serial":12,"result":0})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkerLine read = readWorkerEvent(c.line);
        EXPECT_FALSE(read.event);
        // The flag has to be right on a refusal as well, since it is what separates a plain note
        // from a JSON object that is no valid event.
        EXPECT_EQ(read.jsonObject, c.jsonObject);
        EXPECT_FALSE(read.error.empty());
    }
    // A line cut anywhere (a worker killed mid-write) is no event.
    for (const auto& written : everyKindOfEvent()) {
        const std::string line = writeWorkerEvent(written);
        // Takes every proper prefix, from the empty line up to the line without its last
        // character. The event's closing brace is that last character, so no prefix is a complete
        // object.
        for (size_t n = 0; n < line.size(); ++n) {
            const WorkerLine read = readWorkerEvent(std::string_view(line).substr(0, n));
            EXPECT_FALSE(read.event) << line.substr(0, n);
            EXPECT_FALSE(read.error.empty());
        }
    }
}

// A report with its optional fields filled, for the round trip and the cut-line check. The boxes
// include an empty one between two others, which must keep its place, and one with a line break,
// which has to be escaped for the report to stay on one line.
WorkerReport fullReport()
{
    WorkerReport r;
    r.control = 1;
    r.port = 4;
    r.status = 0;
    // The serial is a number here, not text as in WorkerEvent.
    r.serial = 0x12AB3;
    // False is not the same as unset: an unset advisory is written as null, so the reader must
    // keep the two apart.
    r.advisory = false;
    r.boxes = {u"アップデートが完了しました。", u"", u"line one\nline two"};
    r.area = u"転送中";
    r.historyError = "spooled: the plant's server is not reachable";
    r.check = "no-advisory";
    r.record = "0f0e0d0c-0b0a-4908-8706-050403020100";
    r.recordError = "history: database is locked";
    r.reason = "downgrade";
    r.detail = "block=3/10 tries=3";
    r.signature = WorkerReport::Signer{"0123456789ABCDEF", "plant key 2026"};
    r.fromVersion = "2.10";
    r.release = 17;
    return r;
}

TEST(WorkerReports, AReportReadsBackAsItWasWritten)
{
    // Only the control is set, so this one shows that the defaults survive the trip.
    WorkerReport minimal;
    minimal.control = -1;
    WorkerReport refused;
    refused.control = 1;
    refused.port = -3;
    refused.status = 1000;
    refused.reason = "unit-busy";
    for (const auto& written : {fullReport(), minimal, refused}) {
        const std::string line = writeWorkerReport(written);
        SCOPED_TRACE(line);
        // The station reads line after line with one error text: a refusal of the line
        // before (a box text) does not refuse this one.
        std::string error = "not a JSON object";
        const auto read = readWorkerReport(line, error);
        ASSERT_TRUE(read) << error;
        EXPECT_TRUE(error.empty());
        EXPECT_EQ(*read, written);
        EXPECT_EQ(writeWorkerReport(*read), line);
    }
    // Fixes the spelling of fields left unset: most are null, the area is an empty string, the
    // boxes an empty array and the serial 0 with its eight hex digits. The release has no key at
    // all here, although a set one must be in the line for the full report to read back equal.
    EXPECT_EQ(writeWorkerReport(refused),
              R"({"advisory":null,"area":"","boxes":[],"check":null,"control":1,"detail":null,"from_version":null,"history":null,)"
              R"("port":-3,"reason":"unit-busy","record":null,"record_error":null,"serial":0,"serial_hex":"00000000",)"
              R"("signature":null,"status":1000})");
}

TEST(WorkerReports, ALineThatIsNoReportIsRefused)
{
    // The control and the serial are both required. 4294967296 is 2^32, one past the largest
    // 32-bit serial. The cases from "boxes" on give both correctly and then one field of the wrong
    // type or, for the signature, an incomplete one.
    const std::string cases[] = {
        "",
        "ok",
        R"({"serial":0})",                                   // no control
        R"({"control":1})",                                  // no serial
        R"({"control":1,"serial":-1})",                      // not a serial number
        R"({"control":1,"serial":4294967296})",
        R"({"control":1,"serial":0,"boxes":"ok"})",
        R"({"control":1,"serial":0,"boxes":["ok",3]})",
        R"({"control":1,"serial":0,"reason":false})",
        R"({"control":1,"serial":0,"signature":{"key":"AB"}})",
        R"({"control":1,"serial":0,"release":0.5})",
    };
    for (const auto& line : cases) {
        // A fresh text for each line, so that a reason found in it can only come from this call.
        std::string error;
        EXPECT_FALSE(readWorkerReport(line, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
    const std::string line = writeWorkerReport(fullReport());
    for (size_t n = 0; n < line.size(); ++n) {
        std::string error;
        EXPECT_FALSE(readWorkerReport(std::string_view(line).substr(0, n), error)) << line.substr(0, n);
    }
}

// Settings with the lot, work order and operator left unset on purpose: the tests below rely on
// those options being absent from the command line made from them.
WorkerArgs fullArgs()
{
    WorkerArgs a;
    a.verifyRetries = 2;
    a.checkRetries = 1;
    a.historyPath = "/var/lib/vlx730/history.db";
    a.trustedKeysDir = "/etc/vlx730/keys";
    a.allowDowngrade = true;
    a.packageDir = "/srv/pkg";
    a.expectSha256 = std::string(64, 'c');
    a.releaseId = 9;
    a.serial = "00012AB3";
    a.slot = 4;
    a.attempt = 2;
    a.imageFd = 7;
    return a;
}

// Covers full settings, a run without history and plain defaults. The exact list at the end also
// shows what the builder adds by itself: the --progress json and --json options are there though
// fullArgs() sets nothing for them.
TEST(WorkerCommandLine, TheParserReadsBackWhatTheBuilderMade)
{
    WorkerArgs withoutHistory;
    withoutHistory.noHistory = true;
    withoutHistory.serial = "0000000A";
    withoutHistory.slot = 1;
    for (const auto& written : {fullArgs(), withoutHistory, WorkerArgs{}}) {
        std::string error;
        const auto read = parseWorkerArgv(workerArgv(written), error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(*read, written);
    }
    // The order and spelling the worker program's options take.
    EXPECT_EQ(workerArgv(fullArgs()),
              (std::vector<std::string>{"--verify-retries", "2", "--check-retries", "1", "--history",
                                        "/var/lib/vlx730/history.db", "--trusted-keys", "/etc/vlx730/keys",
                                        "--allow-downgrade", "--history-server", "", "--package", "/srv/pkg",
                                        "--expect-sha256", std::string(64, 'c'), "--release-id", "9", "--serial",
                                        "00012AB3", "--slot", "4", "--attempt", "2", "--progress", "json", "--json",
                                        "--image-fd", "7"}));
}

// A worker is told its lot only when the station has one, and reads it back as it was set.
TEST(WorkerCommandLine, TheLotReachesTheWorkerAsItWasSet)
{
    // The value has non-ASCII letters and a space, and must still arrive as one argument, unsplit
    // and unquoted.
    WorkerArgs withLot = fullArgs();
    withLot.lot = "ロット 7/A";
    const auto argv = workerArgv(withLot);
    const auto at = std::find(argv.begin(), argv.end(), "--lot");
    ASSERT_NE(at, argv.end());
    // An option at the very end would have no value to read, so this has to hold before the next
    // line dereferences it.
    ASSERT_NE(at + 1, argv.end());
    EXPECT_EQ(*(at + 1), "ロット 7/A");
    std::string error;
    const auto read = parseWorkerArgv(argv, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, withLot);
    const auto without = workerArgv(fullArgs());
    EXPECT_EQ(std::find(without.begin(), without.end(), "--lot"), without.end());
}

// The work order and the operator reach the worker beside the lot, each after its own option,
// and are read back as they were set; one not set is not passed at all.
TEST(WorkerCommandLine, TheWorkOrderAndTheOperatorReachTheWorkerAsTheyWereSet)
{
    WorkerArgs marked = fullArgs();
    setLotLabels(marked, {"L-1", "WO 77/B", "佐藤 花子"});
    const auto argv = workerArgv(marked);
    // Returns "(none)" when the option is missing or is the last argument, so a failure shows up
    // as a mismatch and the end of the list is never dereferenced.
    const auto valueOf = [&](const char* option) {
        const auto at = std::find(argv.begin(), argv.end(), option);
        return at == argv.end() || at + 1 == argv.end() ? std::string("(none)") : *(at + 1);
    };
    EXPECT_EQ(valueOf("--lot"), "L-1");
    EXPECT_EQ(valueOf("--work-order"), "WO 77/B");
    EXPECT_EQ(valueOf("--operator"), "佐藤 花子");
    std::string error;
    const auto read = parseWorkerArgv(argv, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(*read, marked);
    // The labels must come back in the order they were set: lot, work order, operator.
    EXPECT_EQ(lotLabelsOf(*read), (LotLabels{"L-1", "WO 77/B", "佐藤 花子"}));

    WorkerArgs operatorOnly = fullArgs();
    operatorOnly.operatorName = "Sato";
    const auto only = workerArgv(operatorOnly);
    // Counts cannot be negative, so a sum of 0 means that neither option is there.
    EXPECT_EQ(std::count(only.begin(), only.end(), "--lot") + std::count(only.begin(), only.end(), "--work-order"), 0);
    const auto back = parseWorkerArgv(only, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(lotLabelsOf(*back), (LotLabels{"", "", "Sato"}));
}

TEST(WorkerCommandLine, AnArgvNoStationMadeIsRefused)
{
    // The cases cover an unknown option, a missing value, text that is not wholly a number ("3x"
    // must not pass as 3), a number too large for a slot, an option given twice, with or without a
    // value, and a value other than the one the option may take.
    const std::vector<std::string> cases[] = {
        {"--verbose"},
        {"--slot"},
        {"--slot", "x"},
        {"--slot", "3x"},
        {"--slot", ""},
        {"--slot", "99999999999"},
        {"--release-id", "-"},
        {"--serial", "A", "--serial", "B"},
        {"--progress", "text"},
        {"--history-server", "postgresql://plant"},
        {"--json", "--json"},
    };
    for (const auto& argv : cases) {
        std::string error;
        EXPECT_FALSE(parseWorkerArgv(argv, error)) << argv[0];
        EXPECT_FALSE(error.empty()) << argv[0];
    }
}

// Every value of an enum from its first to `last` reads back from its name, and no two
// share a spelling.
template <typename E, typename Name, typename Named>
void expectEachNamedOnce(E last, Name name, Named named)
{
    // Walks the values as integers from 0, so the enum has to be numbered without gaps and `last`
    // has to be its final value. Two values with one spelling would leave the set smaller than
    // last + 1.
    std::set<std::string> names;
    for (int i = 0; i <= static_cast<int>(last); ++i) {
        const auto value = static_cast<E>(i);
        EXPECT_EQ(named(name(value)), value) << name(value);
        names.insert(name(value));
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(last) + 1);
}

TEST(WorkerWords, EachNameStandsForOneWord)
{
    // These are the values the walk ends at; one added after them is only checked once it is named
    // here instead.
    expectEachNamedOnce(WorkerOutcome::NoResult, outcomeName, outcomeNamed);
    expectEachNamedOnce(WorkerReason::Aborted, reasonName, reasonNamed);
    // Names match by exact spelling: the outcome is "confirmed" in lower case, and the reason
    // "unit-busy" has a hyphen.
    EXPECT_FALSE(outcomeNamed("Confirmed"));
    EXPECT_FALSE(reasonNamed("unit busy"));
    // A refusal's words, and a reason without words of its own as the worker wrote it.
    EXPECT_EQ(refusalText("unit-busy"), "another run is using the unit");
    // The general wording keeps the reason's own name in brackets, so the exact cause can still be
    // told from the text.
    EXPECT_EQ(refusalText("key-untrusted"), "the package check refused the package (key-untrusted)");
    EXPECT_EQ(refusalText("no-such-reason"), "no-such-reason");
}

} // namespace
