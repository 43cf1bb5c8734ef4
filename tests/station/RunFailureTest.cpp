// Why a run failed: the reason of each way a run can end badly, its detail line read back
// as written, and the operator's texts in English and Japanese.
#include "station/FailureDetail.h"
#include "station/RunFailure.h"
#include "tests/common/JapaneseCatalog.h"
#include "transfer/UpdateStatus.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Every reason with a detail that holds its particulars, and the English text they give.
struct Said {
    const char* reason;
    // An empty string stands for no detail in two ways: it is passed to runReasonText as it is,
    // and its first character, the terminator, is what the test looks at to tell whether the row
    // has particulars.
    const char* detail;   // "" for none
    // Compared whole with the text the program gives, so a change of wording there must be made in
    // this table too.
    const char* text;
};
const Said kSaid[] = {
    {"port-open-failed", "",
     "The unit's port could not be opened. Check the cable and that no other program uses the unit, then update again."},
    {"image-unreadable", "", "The firmware image could not be read. Check the package, then update again."},
    {"image-empty", "", "The firmware image is empty. Check the package, then update again."},
    {"block-write-failed", "block=11/64 tries=3",
     "Block 11 of 64 could not be sent to the unit (3 tries). Check the cable, then update again."},
    {"block-no-reply", "block=11/64 tries=3",
     "The unit did not answer block 11 of 64 (3 tries). Check the cable, then update again."},
    {"block-rejected", "block=11/64 tries=3",
     "The unit rejected block 11 of 64 (3 tries). Check the cable, then update again."},
    {"unit-removed", "block=40/64",
     "The unit was removed during the update, after block 40 of 64. Plug it in again, then update again."},
    {"warning-rejected", "", "The restarted unit did not accept the request that ends the update. Update it again."},
    {"restart-not-sent", "", "The restart request could not be sent to the unit. Check the cable, then update again."},
    {"restart-timeout", "tries=5",
     "The unit did not come back after its restart (5 tries). Check the cable, then update again."},
    {"version-missing", "", "The restarted unit did not report its firmware version. Update it again."},
    {"version-mismatch", "reported=1.02 expected=1.03",
     "The unit reports firmware 1.02 where 1.03 was expected. Update it again."},
    {"check-failed", "command=RCURP",
     "The firmware is updated, but the settings check failed (command RCURP). Check the unit's FTP and HTTP settings "
     "by hand."},
    {"update-failed", "status=-99", "The update failed (status -99). Update the unit again."},
    {"no-result", "", "The update ended without a result. Update the unit again."},
    {"interrupted", "", "The update was interrupted. Update the unit again."},
    {"aborted", "", "The update was aborted; the unit may hold an incomplete firmware. Update it again."},
};

// The English loop runs first and keeps the general texts; the Japanese loop then compares against
// them. Swapping the two would leave nothing to compare with.
TEST(RunFailureTexts, EveryReasonSaysWhatHappenedAndWhatToDoInBothLanguages)
{
    std::set<std::string> said;
    std::map<std::string, std::string> generalTexts;
    for (const auto& s : kSaid) said.insert(s.reason);
    const auto reasons = runFailureReasons();
    // Comparing sets fails in both directions: a reason the program knows but this table lacks,
    // and a row here whose reason the program does not list.
    EXPECT_EQ(said, std::set<std::string>(reasons.begin(), reasons.end())) << "every reason, once";

    for (const auto& s : kSaid) {
        SCOPED_TRACE(s.reason);
        EXPECT_TRUE(isRunFailureReason(s.reason));
        EXPECT_EQ(runReasonText(s.reason, s.detail), s.text);
        // Without its particulars (or with a detail that is not one) a reason still says what to do.
        const std::string general = runReasonText(s.reason);
        EXPECT_FALSE(general.empty());
        generalTexts[s.reason] = general;
        // This detail starts like a good one, but its second part is a lone '=' without key or
        // value. The whole detail is then dropped, and the text is the general one rather than one
        // that names block 11.
        EXPECT_EQ(runReasonText(s.reason, "block=11/64 = broken"), general);
        // For a row without a detail the two texts may be equal, so a difference is demanded just
        // where particulars exist.
        if (*s.detail) {
            EXPECT_NE(general, s.text);
        }
    }
    // From here on the texts come out in Japanese, so this object must not be made before the
    // English comparisons above are done.
    const testsupport::JapaneseCatalog japanese;
    for (const auto& s : kSaid) {
        SCOPED_TRACE(s.reason);
        const std::string text = runReasonText(s.reason, s.detail);
        // A text equal to the English one means that the reason was left untranslated.
        EXPECT_NE(text, s.text) << "no Japanese text";
        EXPECT_NE(runReasonText(s.reason), generalTexts[s.reason]) << "no Japanese general text";
        // The particulars appear in the Japanese text too.
        const auto fields = readFailureDetail(s.detail);
        // An empty detail does not read as a detail, so rows without particulars have nothing to
        // look for.
        if (!fields) continue;
        for (const auto& [key, value] : *fields) {
            // For a block the number before the slash is looked for: "11/64" gives "11". Other
            // values, such as "1.02", must appear whole.
            const std::string shown = key == "block" ? value.substr(0, value.find('/')) : value;
            EXPECT_NE(text.find(shown), std::string::npos) << text;
        }
    }
}

// Refusals are not run failures, yet runReasonText takes them as well. A word it has no text for
// comes back unchanged, so the operator still sees something.
TEST(RunFailureTexts, ARefusalIsSaidAsItsOwnReason)
{
    EXPECT_FALSE(isRunFailureReason("unit-busy"));
    EXPECT_EQ(runReasonText("unit-busy"), "another run is using the unit");
    EXPECT_EQ(runReasonText("something-new"), "something-new");
}

TEST(RunFailures, EachEndOfARunGivesItsReasonAndParticulars)
{
    RunParticulars inBlocks;
    inBlocks.blockCount = 64;
    inBlocks.blocksAccepted = 10;
    // Counted from 0, while the detail counts from 1: with ten blocks accepted the failed one has
    // index 10 and is written as "block=11/64".
    inBlocks.failedBlock = 10;
    inBlocks.blockTries = 3;
    RunParticulars gone = inBlocks;
    // With the unit gone the detail is taken from the accepted blocks instead of the failed one,
    // so the same numbers give "block=10/64" and no tries.
    gone.unitGone = true;
    RunParticulars afterBlocks;
    afterBlocks.blockCount = 64;
    // Accepted equals the block count, which is what puts these particulars after the blocks: the
    // same ReplyRejected that gives "block-rejected" earlier gives "warning-rejected" here.
    afterBlocks.blocksAccepted = 64;
    afterBlocks.readBackTries = 5;
    afterBlocks.reportedVersion = "1.02";
    afterBlocks.expectedVersion = "1.03";
    RunParticulars goneAfterBlocks = afterBlocks;
    goneAfterBlocks.unitGone = true;
    // Default particulars show that a detail is left out when its values are not known, as with a
    // restart timeout without tries.
    RunParticulars nothing;

    struct Case {
        int32_t status;
        // A reference to one of the locals above, not a copy, so those must be filled in before
        // the table is used and outlive it.
        const RunParticulars& particulars;
        RunFailure failure;
    };
    const Case cases[] = {
        {UpdateStatus::OpenFailed, nothing, {"port-open-failed", std::nullopt}},
        {UpdateStatus::ImageUnreadable, nothing, {"image-unreadable", std::nullopt}},
        {UpdateStatus::BlockWriteFailed, inBlocks, {"block-write-failed", "block=11/64 tries=3"}},
        {UpdateStatus::BlockNoReply, inBlocks, {"block-no-reply", "block=11/64 tries=3"}},
        {UpdateStatus::ReplyRejected, inBlocks, {"block-rejected", "block=11/64 tries=3"}},
        // Once the unit is gone every exchange fails; the detail is the last block it took.
        {UpdateStatus::BlockWriteFailed, gone, {"unit-removed", "block=10/64"}},
        {UpdateStatus::ReplyRejected, gone, {"unit-removed", "block=10/64"}},
        {UpdateStatus::OpenFailed, goneAfterBlocks, {"unit-removed", "block=64/64"}},
        {UpdateStatus::OpenFailed, nothing, {"port-open-failed", std::nullopt}},
        // After the blocks only the request that ends the read-back is judged.
        {UpdateStatus::ReplyRejected, afterBlocks, {"warning-rejected", std::nullopt}},
        {UpdateStatus::RestartWriteFailed, afterBlocks, {"restart-not-sent", std::nullopt}},
        {UpdateStatus::RestartWriteFailed, goneAfterBlocks, {"restart-not-sent", std::nullopt}},
        {UpdateStatus::RebootTimeout, afterBlocks, {"restart-timeout", "tries=5"}},
        {UpdateStatus::RebootTimeout, nothing, {"restart-timeout", std::nullopt}},
        {UpdateStatus::VersionMissing, afterBlocks, {"version-missing", std::nullopt}},
        {UpdateStatus::VersionMismatch, afterBlocks, {"version-mismatch", "reported=1.02 expected=1.03"}},
        {UpdateStatus::VersionMismatch, nothing, {"version-mismatch", std::nullopt}},
        {-99, nothing, {"update-failed", "status=-99"}},
    };
    for (const auto& c : cases) {
        // Several rows share a status, so the trace alone does not identify the row; the expected
        // reason is printed with the failure for that.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(transferFailure(c.status, c.particulars), c.failure) << c.failure.reason;
    }

    // The same object is filled step by step: nothing known gives no detail, a code alone gives
    // "code=-3", and once a command is set too, the command is written and the code is not.
    RunParticulars check;
    EXPECT_EQ(checkFailure(check), (RunFailure{"check-failed", std::nullopt}));
    check.checkCode = -3;
    EXPECT_EQ(checkFailure(check), (RunFailure{"check-failed", "code=-3"}));
    check.checkCommand = "RCURP";
    EXPECT_EQ(checkFailure(check), (RunFailure{"check-failed", "command=RCURP"}));
}

TEST(FailureDetails, AGoodDetailReadsBackAndAnyOtherIsRefused)
{
    struct Good {
        const char* detail;
        FailureFields fields;
    };
    // Values are unescaped on reading: in "V%201%3D2%25" the escapes are a space, '=' and '%',
    // which gives "V 1=2%". The last row carries UTF-8 bytes, one escape a byte.
    const Good good[] = {
        {"block=11/64 tries=3", {{"block", "11/64"}, {"tries", "3"}}},
        {"tries=5", {{"tries", "5"}}},
        {"reported=1.02 expected=1.03", {{"reported", "1.02"}, {"expected", "1.03"}}},
        {"command=RCURP", {{"command", "RCURP"}}},
        {"from-unit=V%201%3D2%25", {{"from-unit", "V 1=2%"}}},
        {"reported=%E3%81%82", {{"reported", "\xE3\x81\x82"}}},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.detail);
        const auto read = readFailureDetail(g.detail);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, g.fields);
        // Writing must give back the very same characters, so a value has one spelling. That is
        // why a needless escape such as "%41" is among the refused details below.
        EXPECT_EQ(writeFailureDetail(*read), g.detail);
    }
    EXPECT_EQ(failureField(*readFailureDetail("block=1/2 tries=3"), "tries"), "3");
    EXPECT_EQ(failureField(*readFailureDetail("block=1/2"), "tries"), std::nullopt);

    // "k=" takes two characters, so the value fills the rest and the detail is exactly as long as
    // allowed. One more 'v' makes the too-long case below.
    const std::string longest = "k=" + std::string(kMaxFailureDetailLength - 2, 'v');
    EXPECT_TRUE(readFailureDetail(longest));
    std::string sixteen, seventeen;
    // The first sixteen rounds build "ka=1 kb=1" and so on up to "kp=1"; the last puts " kq=1" in
    // the other string. The keys differ, so a refusal is due to the number of pairs and not to a
    // repeated key.
    for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen) += (i ? " k" : "k") + std::string(1, char('a' + i)) + "=1";
    seventeen = sixteen + seventeen;
    EXPECT_TRUE(readFailureDetail(sixteen));

    // Strings rather than character pointers, because one entry holds a zero byte: its length of
    // 11 is given, as a pointer would end it at "command=a", a good detail.
    const std::string malformed[] = {
        "",                       // nothing is no detail
        longest + "v",            // too long
        seventeen,                // too many pairs
        "tries",                  // no '='
        "tries=",                 // no value
        "=3",                     // no key
        "Tries=3",                // not lower case
        "-tries=3", "tries-=3", "tr--ies=3", "1tries=3",
        "tries=3  block=1/2",     // two spaces
        " tries=3", "tries=3 ",   // a space at either end
        "tries=3\tblock=1/2",     // another separator
        "tries=3 tries=4",        // a key twice
        "command=a=b",            // '=' in a value
        "command=%4",             // a cut escape
        "command=%zz", "command=%e3", // not upper-case hex
        "command=%41",            // an escape of a byte written as it is
        std::string("command=a\0b", 11),
        "reported=\xE3\x81\x82",  // a byte outside ASCII, not escaped
    };
    for (const auto& m : malformed) EXPECT_FALSE(readFailureDetail(m)) << m;
}

} // namespace
