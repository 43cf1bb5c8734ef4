// How the history command shows records (JSON and text), the serial numbers its filter
// takes, and the date forms --since accepts.
#include "platform/UtcTime.h"
#include "station/RunHistory.h"
#include "ui/terminal/HistoryCommand.h"
#include "ui/terminal/TerminalOptions.h"

#include "tests/common/SampleRecord.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <optional>
#include <string>

namespace {

using testsupport::record;

// Builds run records by hand, renders them with historyRecordJson and historyRecordText, then
// reads the JSON back by key and searches the text for fragments whose spacing and order count.
// The serial filter and the date parser are called directly with tables of accepted and refused
// input. No test opens a history, and each builds its own records, so they can run in any order.
TEST(HistoryOutput, ShowsOutcomeCheckAndAttempt)
{
    RunRecord running = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
    running.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    running.outcome = "running";
    RunRecord again = record("00012AB4", "2026-12-16T06:05:00.000Z", 0);
    again.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    again.outcome = "confirmed";
    again.check = "advisory";
    again.attempt = 2;
    again.signerKeyId = "CF35854777983B61";
    again.versionCheck = "downgrade";
    again.fromVersion = "1.10";
    again.downgradeAllowedBy = "operator";

    picojson::value json;
    // parse() returns its error text, so an empty string means success. It is asserted because
    // get<object>() below needs a parsed object.
    ASSERT_EQ(picojson::parse(json, historyRecordJson(running)), "");
    auto o = json.get<picojson::object>();
    // count() is used because operator[] on the object would add a null for an absent key.
    for (const char* key : {"started", "duration_ms", "serial", "port", "control_version", "image_size",
                            "image_sha256", "status", "advisory", "host"})
        EXPECT_TRUE(o.count(key)) << key;
    EXPECT_EQ(o["id"].get<std::string>(), running.id);
    EXPECT_EQ(o["outcome"].get<std::string>(), "running");
    EXPECT_TRUE(o["check"].is<picojson::null>());
    // attempt was not set on this record, so 1 is the value it starts with. picojson holds numbers
    // as double.
    EXPECT_EQ(o["attempt"].get<double>(), 1);
    ASSERT_EQ(picojson::parse(json, historyRecordJson(again)), "");
    o = json.get<picojson::object>();
    EXPECT_EQ(o["check"].get<std::string>(), "advisory");
    EXPECT_EQ(o["attempt"].get<double>(), 2);
    // to_str() turns a null into "null", so an unset field fails as a plain mismatch, where
    // get<std::string>() would not accept it.
    EXPECT_EQ(o["signer_key_id"].to_str(), "CF35854777983B61");
    EXPECT_EQ(o["version_check"].to_str(), "downgrade");
    EXPECT_EQ(o["from_version"].to_str(), "1.10");
    EXPECT_EQ(o["downgrade_allowed_by"].to_str(), "operator");

    const std::string first = historyRecordText(running);
    const std::string second = historyRecordText(again);
    EXPECT_NE(first.find(" running "), std::string::npos) << first;
    // A first attempt is left out of the text form; the number appears for attempt 2 below.
    EXPECT_EQ(first.find("attempt"), std::string::npos) << first;
    EXPECT_NE(second.find(" confirmed "), std::string::npos) << second;
    EXPECT_NE(second.find("attempt 2"), std::string::npos) << second;
    // One fragment fixes the order, the two spaces between fields and the way the version check
    // and its permission share the brackets.
    EXPECT_NE(second.find("signer CF35854777983B61  from 1.10 (downgrade, allowed by operator)"), std::string::npos)
        << second;
    EXPECT_EQ(first.find("from "), std::string::npos) << first;
    // The keys of the text form keep their order.
    size_t at = 0;
    // Each search starts where the previous key was found, so a key that moved ahead of its
    // predecessor is no longer found.
    for (const char* key : {"00012AB4", "port", "status", "version", "image", "advisory", "host"}) {
        const size_t next = second.find(key, at);
        ASSERT_NE(next, std::string::npos) << key << " in " << second;
        at = next;
    }
}

// A field added to the record shows in the JSON under its name and in the text form after
// the labelled fields before it; unset, it is null and not shown.
TEST(HistoryOutput, ShowsTheLotWhereThereIsOne)
{
    const RunRecord withLot = testsupport::everyField();
    picojson::value json;
    ASSERT_EQ(picojson::parse(json, historyRecordJson(withLot)), "");
    EXPECT_EQ(json.get("lot").to_str(), "L-2026-50");
    const std::string text = historyRecordText(withLot);
    for (const auto& [key, value] : {std::pair{"work_order", "WO-7731"}, {"operator", "Sato"}, {"reason", "downgrade"},
                                     {"detail", "reported=1.10 expected=1.00"}})
        EXPECT_EQ(json.get(key).to_str(), value) << key;
    // The search stops at "(downgrade", so the rest of the brackets is left to the first test.
    EXPECT_NE(text.find("  refused for downgrade  lot L-2026-50  work order WO-7731  operator Sato  reason downgrade"
                        "  detail reported=1.10 expected=1.00  from 1.10 (downgrade"),
              std::string::npos)
        << text;

    // Only the lot differs from the record above, so a change in the output comes from that field
    // alone.
    RunRecord none = withLot;
    none.lot.reset();
    ASSERT_EQ(picojson::parse(json, historyRecordJson(none)), "");
    EXPECT_TRUE(json.get("lot").is<picojson::null>());
    // The spaces around the word keep a longer one such as "slot" from matching.
    EXPECT_EQ(historyRecordText(none).find(" lot "), std::string::npos);
}

// People see one form of a serial: the JSON keeps the recorded text and adds 8 upper-case hex
// digits; the text form shows only those.
TEST(HistoryOutput, ShowsTheSerialAsEightHexDigits)
{
    struct Case {
        const char* recorded;
        const char* hex;    // nullptr: serial_hex is null
        const char* shown;  // the text form's serial column
    };
    // "12ab3" has five digits, so it gains three zeros and upper case. Text that is not
    // hexadecimal cannot be padded and is shown as recorded, and an empty serial becomes "-" so
    // that its column is not blank.
    const Case cases[] = {
        {"00012AB3", "00012AB3", "00012AB3"},
        {"12ab3", "00012AB3", "00012AB3"},
        {"not-hex", nullptr, "not-hex"},
        {"", nullptr, "-"},   // a refusal before any unit was found
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const RunRecord r = record(c.recorded, "2026-12-16T06:00:00.000Z", 0);
        picojson::value json;
        ASSERT_EQ(picojson::parse(json, historyRecordJson(r)), "");
        auto o = json.get<picojson::object>();
        EXPECT_EQ(o["serial"].get<std::string>(), c.recorded);
        if (c.hex) EXPECT_EQ(o["serial_hex"].to_str(), c.hex);
        else EXPECT_TRUE(o["serial_hex"].is<picojson::null>());
        const std::string text = historyRecordText(r);
        // Position 0 means the line starts with the time and the serial. The space after the
        // serial catches one shown with extra characters.
        EXPECT_EQ(text.find(std::string("2026-12-16T06:00:00.000Z  ") + c.shown + " "), 0u) << text;
    }
}

// A record's texts come from units, control files, other stations and the server: the text
// form is one whole line however long they are, with their control characters escaped.
TEST(HistoryOutput, ARecordIsOneWholeLineWhateverItsTextsHold)
{
    RunRecord r = record("0A01\x1b[2J", "2026-12-16T06:00:00.000Z", 0);
    // 600 characters would reveal a cut line, and the control characters after them show that
    // escaping reaches the end of a long text.
    r.controlVersion = std::string(600, 'v') + "\x1b]0;t\x07";
    r.versionCheck = "upgrade";
    r.fromVersion = "0.90\r\nfake record";
    // The literal is split because "\x9b2" would be read as one longer hex escape. The bytes C2 9B
    // are the UTF-8 form of the control character U+009B.
    r.host = "bench\xc2\x9b" "2J";
    const std::string text = historyRecordText(r, std::string("no\x1b[1Aright"));
    EXPECT_EQ(text.find_first_of("\r\n\x1b\x07"), std::string::npos) << text;
    EXPECT_NE(text.find("  0A01\\x1b[2J  port"), std::string::npos) << text;
    EXPECT_NE(text.find("version " + std::string(600, 'v') + "\\x1b]0;t\\x07  image"), std::string::npos) << text;
    EXPECT_NE(text.find("from 0.90\\x0d\\x0afake record (upgrade)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("host bench\\u009b2J  rejected: no\\x1b[1Aright")) << text;
}

TEST(HistoryOutput, SerialFilterTakesOneToEightHexDigits)
{
    for (const char* good : {"0", "12ab3", "00012AB3", "FFFFFFFF"}) EXPECT_TRUE(isSerialFilter(good)) << good;
    // "100012AB3" has nine digits. The sign, the 0x prefix and the leading blank are forms that
    // strtoul would take, so a filter built on it alone would let them through.
    for (const char* bad : {"", "100012AB3", "12g4", "-1", "0x12", " 12", "12 "}) EXPECT_FALSE(isSerialFilter(bad)) << bad;
}

TEST(SinceDate, AcceptsIsoDatesAndDateTimesInUtc)
{
    // Missing parts become zero, so 06:30 gives 06:30:00.000Z. A space may stand for the T and the
    // Z may be left out, but a fraction needs three digits, an offset is refused even where it
    // could be converted, and hour 24 is no valid hour. nullptr marks a refusal.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16T06:30", "2026-12-16T06:30:00.000Z"},
        {"2026-12-16T06:30Z", "2026-12-16T06:30:00.000Z"},
        {"2026-12-16 06:30:15", "2026-12-16T06:30:15.000Z"},
        {"2026-12-16T06:30:15.250Z", "2026-12-16T06:30:15.250Z"},
        {"2026-12-16T24:00", nullptr},
        {"2026-12-16T06:30:15.25", nullptr},
        {"2026-12-16T06:30+01:00", nullptr},
        {"2026-1-16", nullptr},
        {"16.12.2026", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto got = vlx::normaliseUtcTime(text);
        // value_or() lets an unexpected refusal fail as a readable mismatch, without reading an
        // empty optional.
        if (expected) EXPECT_EQ(got.value_or("(none)"), expected);
        else EXPECT_FALSE(got.has_value()) << *got;
    }
}

} // namespace
