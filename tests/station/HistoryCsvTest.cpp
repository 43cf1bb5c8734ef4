// The history as CSV: texts that would break a field are quoted, control characters are
// escaped, and a text a spreadsheet would run as a formula is made plain text; numbers stay
// numbers.
#include "station/HistoryCsv.h"

#include <gtest/gtest.h>

namespace {

TEST(HistoryCsv, FieldsAreQuotedWhereTheyWouldBreakTheFileOrRunAsFormulas)
{
    struct Case {
        const char* host;
        const char* field;   // as the line holds it
    };
    const Case cases[] = {
        {"bench-1", "bench-1"},
        {"line 3, bench 2", "\"line 3, bench 2\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        // Control characters are escaped: a record stays one line for any reader.
        {"two\nlines", "two\\x0alines"},
        {"two\r\nlines, quoted", "\"two\\x0d\\x0alines, quoted\""},
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
        {"\xc2\x9b" "2J", "\\u009b2J"},
        // A control character in front hides no formula (an escape starts with a backslash).
        {"\t=1+1", "\\x09=1+1"},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-cmd", "\"'-cmd\""},
        {"@sum", "\"'@sum\""},
        {"-12", "-12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        RunRecord r;
        r.id = "id-1";
        r.host = c.host;
        const std::string csv = historyCsv({r});
        const auto lineStart = csv.find("\r\n") + 2;
        const std::string line = csv.substr(lineStart, csv.size() - lineStart - 2);
        // The host is followed by the release, the lot and the later columns, empty here.
        const std::string tail = std::string(c.field) + ",,,,,,,,";
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    }
}

TEST(HistoryCsv, AFullRecordAndAnEmptyOneGiveEveryColumn)
{
    RunRecord full;
    full.id = "0871d8b4-77a1-43df-930b-9fdabea1373d";
    full.startedUtc = "2026-12-16T23:35:02.271Z";
    full.durationMs = 22426;
    full.serial = "00012AB5";
    full.port = -3;
    full.controlVersion = "1.00";
    full.imageSize = 32768;
    full.imageSha256 = "3050f540";
    full.status = -12;
    full.advisory = false;
    full.outcome = "not-confirmed";
    full.check = "no-advisory";
    full.attempt = 2;
    full.slot = 3;
    full.host = "vm";
    full.releaseId = 7;
    full.lot = "L-2026-50";
    full.signerKeyId = "3F2A94C1D07B6E58";
    full.fromVersion = "0.99";
    full.workOrder = "WO-7731";
    full.operatorName = "Sato";
    full.reason = "block-rejected";
    full.detail = "block=11/64 tries=3";
    EXPECT_EQ(historyCsv({full, RunRecord{}}),
              "id,started_utc,duration_ms,serial,port,control_version,image_size,image_sha256,status,advisory,outcome,"
              "check,attempt,slot,host,release,lot,signer_key_id,from_version,work_order,operator,reason,detail\r\n"
              "0871d8b4-77a1-43df-930b-9fdabea1373d,2026-12-16T23:35:02.271Z,22426,00012AB5,-3,1.00,32768,3050f540,-12,"
              "false,not-confirmed,no-advisory,2,3,vm,7,L-2026-50,3F2A94C1D07B6E58,0.99,WO-7731,Sato,block-rejected,"
              "block=11/64 tries=3\r\n"
              ",,0,,0,,0,,,,,,1,,,,,,,,,,\r\n");
}

} // namespace
