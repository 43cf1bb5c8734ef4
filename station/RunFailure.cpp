/*
 * Turns the end of a run that went wrong into a reason code with optional detail, and later turns
 * that pair back into a sentence for the operator. transferFailure and checkFailure choose the
 * code from the status and the particulars, and pack the numbers into one detail line through
 * failure(). runReasonText goes the other way: it finds the code in kFailures, parses the detail
 * and fills the row's text. The two directions share nothing but the code and the field names, so
 * a name written on one side must match the one looked up on the other. The table is constant and
 * the functions keep no state between calls.
 */
#include "station/RunFailure.h"

#include "platform/ShownText.h"
#include "platform/TranslatedText.h"
#include "station/FailureDetail.h"
#include "station/WorkerWords.h"
#include "transfer/UpdateStatus.h"

#include <array>
#include <string>

namespace {

// A failure's texts: `text` with its "%s" filled, in order, by the detail's `fields`; `plain`
// when the detail does not hold them all. "block" is the N of a detail's "block=N/M",
// "blocks" its M.
struct Failure {
    // Matched exactly by failureNamed, so changing a code here also cuts off the text of records
    // stored under the old one.
    const char* reason;
    // Null when the reason has no particulars to show; filledText then goes straight to `plain`.
    const char* text;
    // Unused places at the end are null and end the list. The number of names must equal the
    // number of "%s" in `text`.
    std::array<const char*, 3> fields;
    const char* plain;
};

// The codes are repeated as literals where failures are made: in the functions below, and
// "no-result" also in the SQL of RunHistory::finishWithoutResult. A code changed in one place
// alone would no longer find its row.
constexpr Failure kFailures[] = {
    {"port-open-failed", nullptr, {},
     "The unit's port could not be opened. Check the cable and that no other program uses the unit, then update again."},
    {"image-unreadable", nullptr, {}, "The firmware image could not be read. Check the package, then update again."},
    {"image-empty", nullptr, {}, "The firmware image is empty. Check the package, then update again."},
    {"block-write-failed", "Block %s of %s could not be sent to the unit (%s tries). Check the cable, then update again.",
     {"block", "blocks", "tries"}, "A block could not be sent to the unit. Check the cable, then update again."},
    {"block-no-reply", "The unit did not answer block %s of %s (%s tries). Check the cable, then update again.",
     {"block", "blocks", "tries"}, "The unit stopped answering during the transfer. Check the cable, then update again."},
    {"block-rejected", "The unit rejected block %s of %s (%s tries). Check the cable, then update again.",
     {"block", "blocks", "tries"}, "The unit rejected a block of the image. Check the cable, then update again."},
    {"unit-removed", "The unit was removed during the update, after block %s of %s. Plug it in again, then update again.",
     {"block", "blocks"}, "The unit was removed during the update. Plug it in again, then update again."},
    {"warning-rejected", nullptr, {},
     "The restarted unit did not accept the request that ends the update. Update it again."},
    {"restart-not-sent", nullptr, {},
     "The restart request could not be sent to the unit. Check the cable, then update again."},
    {"restart-timeout", "The unit did not come back after its restart (%s tries). Check the cable, then update again.",
     {"tries"}, "The unit did not come back after its restart. Check the cable, then update again."},
    {"version-missing", nullptr, {}, "The restarted unit did not report its firmware version. Update it again."},
    {"version-mismatch", "The unit reports firmware %s where %s was expected. Update it again.",
     {"reported", "expected"}, "The unit reports another firmware version than the package's. Update it again."},
    {"check-failed",
     "The firmware is updated, but the settings check failed (command %s). Check the unit's FTP and HTTP settings by hand.",
     {"command"}, "The firmware is updated, but the settings check failed. Check the unit's FTP and HTTP settings by hand."},
    {"update-failed", "The update failed (status %s). Update the unit again.", {"status"},
     "The update failed. Update the unit again."},
    {"no-result", nullptr, {}, "The update ended without a result. Update the unit again."},
    {"interrupted", nullptr, {}, "The update was interrupted. Update the unit again."},
    {"aborted", nullptr, {},
     "The update was aborted; the unit may hold an incomplete firmware. Update it again."},
};

const Failure* failureNamed(std::string_view reason)
{
    for (const auto& f : kFailures)
        if (reason == f.reason) return &f;
    return nullptr;
}

// Takes an index counted from 0 and gives the number people see: index 3 of 120 blocks becomes
// "4/120".
std::string blockOf(int32_t index, int32_t count)
{
    return std::to_string(index + 1) + "/" + std::to_string(count);
}

// Without fields the detail stays absent rather than becoming an empty string.
RunFailure failure(const char* reason, FailureFields fields = {})
{
    RunFailure f{reason, std::nullopt};
    if (!fields.empty()) f.detail = writeFailureDetail(fields);
    return f;
}

// A text field of the detail: "block" and "blocks" split a "block=N/M".
std::optional<std::string> textField(const FailureFields& fields, std::string_view name)
{
    if (name == "block" || name == "blocks") {
        const auto block = failureField(fields, "block");
        // "block=4/120" yields "4" for block and "120" for blocks. A value without a slash yields
        // neither, which leads filledText to the plain text.
        const size_t slash = block ? block->find('/') : std::string::npos;
        if (slash == std::string::npos) return std::nullopt;
        return name == "block" ? block->substr(0, slash) : block->substr(slash + 1);
    }
    return failureField(fields, name);
}

// All or nothing: a single missing or empty value gives the plain text, so the operator does not
// see a sentence with a gap in it.
std::string filledText(const Failure& f, std::string_view detail)
{
    const auto fields = detail.empty() ? std::nullopt : readFailureDetail(detail);
    if (!f.text || !fields) return vlx::Translate(f.plain);
    std::array<std::string, 3> values;
    size_t count = 0;
    for (const char* name : f.fields) {
        if (!name) break;
        const auto value = textField(*fields, name);
        if (!value || value->empty()) return vlx::Translate(f.plain);
        values[count++] = vlx::shownText(*value);
    }
    // Each case passes as many values as the text has "%s". Every row with a text names one to
    // three fields, so the default case is three; a fourth would need a wider `fields`, a wider
    // `values` and another case here.
    switch (count) {
    case 1: return vlx::TranslateFormat(f.text, values[0]);
    case 2: return vlx::TranslateFormat(f.text, values[0], values[1]);
    default: return vlx::TranslateFormat(f.text, values[0], values[1], values[2]);
    }
}

} // namespace

// The views point at the table's string literals, so they stay valid after the vector is gone.
std::vector<std::string_view> runFailureReasons()
{
    std::vector<std::string_view> reasons;
    for (const auto& f : kFailures) reasons.emplace_back(f.reason);
    return reasons;
}

bool isRunFailureReason(std::string_view reason)
{
    return failureNamed(reason) != nullptr;
}

RunFailure transferFailure(int32_t status, const RunParticulars& p)
{
    // A failed block tells the two meanings of ReplyRejected apart below; without one, blockFields
    // is empty and the block reasons carry no detail.
    const bool inBlocks = p.failedBlock.has_value();
    const FailureFields blockFields =
        inBlocks ? FailureFields{{"block", blockOf(*p.failedBlock, p.blockCount)}, {"tries", std::to_string(p.blockTries)}}
                 : FailureFields{};
    // A unit that went away makes every exchange after it fail, whichever failed first.
    // Its detail is the last block the unit took.
    if (p.unitGone && (UpdateStatus::isTransferFailure(status) || status == UpdateStatus::OpenFailed))
        return p.blocksAccepted > 0 && p.blockCount > 0
                   ? failure("unit-removed", {{"block", blockOf(p.blocksAccepted - 1, p.blockCount)}})
                   : failure("unit-removed");
    switch (status) {
    case UpdateStatus::OpenFailed: return failure("port-open-failed");
    case UpdateStatus::ImageUnreadable: return failure("image-unreadable");
    case UpdateStatus::BlockWriteFailed: return failure("block-write-failed", blockFields);
    case UpdateStatus::BlockNoReply: return failure("block-no-reply", blockFields);
    // After the blocks, only the request that ends the read-back is judged this way.
    case UpdateStatus::ReplyRejected: return inBlocks ? failure("block-rejected", blockFields) : failure("warning-rejected");
    case UpdateStatus::RestartWriteFailed: return failure("restart-not-sent");
    case UpdateStatus::RebootTimeout:
        // With no tries counted the detail is left out, so the text does not speak of "0 tries".
        return p.readBackTries > 0 ? failure("restart-timeout", {{"tries", std::to_string(p.readBackTries)}})
                                   : failure("restart-timeout");
    case UpdateStatus::VersionMissing: return failure("version-missing");
    case UpdateStatus::VersionMismatch:
        // The text compares two versions, so one alone is not recorded.
        if (!p.reportedVersion || p.reportedVersion->empty() || p.expectedVersion.empty()) return failure("version-mismatch");
        return failure("version-mismatch", {{"reported", *p.reportedVersion}, {"expected", p.expectedVersion}});
    // A status without a case of its own keeps its number: 42 would give "status" the value "42".
    default: return failure("update-failed", {{"status", std::to_string(status)}});
    }
}

// A refused command takes precedence over a code, and a code of 0 counts as none. The table's text
// asks for "command", so a detail holding just "code" keeps the number on record while the
// operator reads the plain text.
RunFailure checkFailure(const RunParticulars& p)
{
    if (p.checkCommand && !p.checkCommand->empty()) return failure("check-failed", {{"command", *p.checkCommand}});
    if (p.checkCode && *p.checkCode != 0) return failure("check-failed", {{"code", std::to_string(*p.checkCode)}});
    return failure("check-failed");
}

std::string runReasonText(std::string_view reason, std::string_view detail)
{
    // The table is searched first, so a refusal named like a failure would get the failure's text.
    // For a refusal the detail is not used.
    if (const Failure* f = failureNamed(reason)) return filledText(*f, detail);
    return refusalText(reason);
}
