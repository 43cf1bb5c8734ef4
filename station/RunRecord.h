#pragma once
// One update run's record, and the one declaration of its fields (kRecordFields below):
// the local history's statements, the plant server's, the CSV, the JSON and the text
// listing are all made from it. A new field is a member here, a line of the table, and a
// migration of each history that stores it.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

struct RunRecord {
    std::string id;              // UUID v4, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"; assigned on insert when empty
    std::string startedUtc;      // "2026-12-16T06:30:15.250Z"
    int64_t durationMs = 0;
    std::string serial;          // the unit's USB serial number; empty when no unit was found
    int32_t port = 0;            // port, or the discovery code (-1 none, -2 several, -3 busy)
    std::string controlVersion;  // the control file's version
    int64_t imageSize = 0;
    std::string imageSha256;
    std::optional<int32_t> status;     // final status; none when no run started
    std::optional<bool> advisory;
    std::string host;
    // "running" (begun, not finished yet), "confirmed", "not-confirmed", "refused", "aborted",
    // "interrupted", "cancelled" or "no-result" (the run's worker process ended without a
    // result: it crashed, was killed, or was stopped for hanging). Left empty for append or finish, it is derived from
    // `status`: "refused" without one, "confirmed" for 0, "not-confirmed" otherwise.
    std::string outcome;
    // The settings check: "advisory", "no-advisory", "failed" (it gave up), "interrupted";
    // none when no check ran.
    std::optional<std::string> check;
    int attempt = 1;             // this unit's run number at this station, from 1
    std::optional<int> slot;     // the gang station's slot (from 1) that ran it; none outside a gang
    // The package's signer: its minisign key ID (16 upper-case hex digits); none when the
    // package was not signed.
    std::optional<std::string> signerKeyId;
    // The version check before the run: "upgrade", "same", "downgrade", "unit-silent" (the
    // unit did not tell its version; the run went on) or "below-minimum-version"; none when
    // no check was made (an unsigned package and no minimum version).
    std::optional<std::string> versionCheck;
    // The firmware version the unit reported before the run; none when it was not asked or
    // did not answer.
    std::optional<std::string> fromVersion;
    // A downgrade that went ahead: the login user who allowed it (--allow-downgrade).
    std::optional<std::string> downgradeAllowedBy;
    // The plant server's release whose image the run sent (a station that follows the
    // server's releases); none otherwise.
    std::optional<int64_t> releaseId;
    // Why a refused run was refused: discovery's ("no-unit", "several-units", "unit-busy",
    // "lock-unusable", "no-access"), the package check's ("key-untrusted", ...), the
    // version rule's ("downgrade", "below-minimum-version") or the image's
    // ("image-mismatch", ...); none for any other outcome and for older refusals.
    std::optional<std::string> refusal;
    // The production lot the station's operator set; none outside a station.
    std::optional<std::string> lot;
    // The work order and the operator's name the station's operator set; none outside a
    // station. The login user who ran the program is the host's record, not this.
    std::optional<std::string> workOrder;
    std::optional<std::string> operatorName;
    // Why the run did not pass, as a stable code: the refusal's own for a refusal, the
    // failure's otherwise ("block-rejected", "unit-removed", ...); none for a confirmed run
    // and for older records.
    std::optional<std::string> reason;
    // The failure's particulars as space-separated key=value pairs ("block=11/64 tries=3");
    // none when there is nothing to add.
    std::optional<std::string> detail;
    // The login role that sent it to the plant's server (set by the server; listings of the
    // server only).
    std::string stationRole;

    bool operator==(const RunRecord&) const = default;
};

namespace runrecord {

// What becomes of a field on a plant's server.
enum class ToPlant {
    Sent,          // the station sends it; a "running" copy completed later replaces it
    SentOnce,      // the station sends it with the first copy; it never changes after
    WithRelease,   // sent only to a server whose release tables check it
    ServerSets,    // the server's own: listed, never sent
};

// A field's place in each form of the record. The CSV keeps its columns in place order;
// a new field takes the next place, at the end, so that readers of the older columns keep
// working. The JSON names every field (a missing value is null). The text listing shows a
// field with a label as "label value" when it is set, in declaration order, after its
// fixed columns and before the version check and the host; fields without one are laid
// out by the listing itself. Whether a field is optional is its member's type: a
// std::optional without a value is NULL in both databases, null in the JSON and an empty
// CSV cell.
struct FieldLayout {
    const char* column = nullptr;         // the column in both databases
    const char* sqliteType = nullptr;     // nullptr: not in the local history
    int localSince = 0;                   // the local history's version that added the column
    const char* postgresType = nullptr;   // the type the plant's server is sent it as
    int plantSince = 1;                   // the plant tables' version that added the column
    ToPlant toPlant = ToPlant::Sent;
    const char* postgresRead = nullptr;   // how a listing reads it; nullptr: the column as it is
    const char* csv = nullptr;            // nullptr: not in the CSV
    int csvPlace = 0;                     // from 1
    const char* json = nullptr;
    bool jsonOnlyWhenSet = false;         // left out of the JSON while empty
    const char* label = nullptr;          // the text listing's label
};

template <typename T> struct Field : FieldLayout {
    T RunRecord::*member;
};

template <typename T> constexpr Field<T> field(T RunRecord::*member, FieldLayout layout)
{
    return {layout, member};
}

// The column that identifies a record in both databases.
inline constexpr char kKeyColumn[] = "record_id";

// Every field of RunRecord, in the order of the databases' statements.
inline constexpr auto kRecordFields = std::make_tuple(
    field(&RunRecord::id, {.column = "record_id", .sqliteType = "TEXT", .localSince = 2, .postgresType = "uuid",
                           .toPlant = ToPlant::SentOnce, .postgresRead = "record_id::text", .csv = "id",
                           .csvPlace = 1, .json = "id"}),
    field(&RunRecord::startedUtc,
          {.column = "started_utc", .sqliteType = "TEXT", .localSince = 1, .postgresType = "timestamptz",
           .postgresRead = "to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')",
           .csv = "started_utc", .csvPlace = 2, .json = "started"}),
    field(&RunRecord::durationMs, {.column = "duration_ms", .sqliteType = "INTEGER", .localSince = 1,
                                   .postgresType = "bigint", .csv = "duration_ms", .csvPlace = 3,
                                   .json = "duration_ms"}),
    field(&RunRecord::serial, {.column = "serial", .sqliteType = "TEXT", .localSince = 1, .postgresType = "text",
                               .csv = "serial", .csvPlace = 4, .json = "serial"}),
    field(&RunRecord::port, {.column = "port", .sqliteType = "INTEGER", .localSince = 1, .postgresType = "integer",
                             .csv = "port", .csvPlace = 5, .json = "port"}),
    field(&RunRecord::controlVersion, {.column = "control_version", .sqliteType = "TEXT", .localSince = 1,
                                       .postgresType = "text", .csv = "control_version", .csvPlace = 6,
                                       .json = "control_version"}),
    field(&RunRecord::imageSize, {.column = "image_size", .sqliteType = "INTEGER", .localSince = 1,
                                  .postgresType = "bigint", .csv = "image_size", .csvPlace = 7,
                                  .json = "image_size"}),
    field(&RunRecord::imageSha256, {.column = "image_sha256", .sqliteType = "TEXT", .localSince = 1,
                                    .postgresType = "text", .csv = "image_sha256", .csvPlace = 8,
                                    .json = "image_sha256"}),
    field(&RunRecord::status, {.column = "status", .sqliteType = "INTEGER", .localSince = 1,
                               .postgresType = "integer", .csv = "status", .csvPlace = 9, .json = "status"}),
    field(&RunRecord::advisory, {.column = "advisory", .sqliteType = "INTEGER", .localSince = 1,
                                 .postgresType = "boolean", .csv = "advisory", .csvPlace = 10, .json = "advisory"}),
    field(&RunRecord::host, {.column = "host", .sqliteType = "TEXT", .localSince = 1, .postgresType = "text",
                             .toPlant = ToPlant::SentOnce, .csv = "host", .csvPlace = 15, .json = "host"}),
    field(&RunRecord::outcome, {.column = "outcome", .sqliteType = "TEXT", .localSince = 2, .postgresType = "text",
                                .csv = "outcome", .csvPlace = 11, .json = "outcome"}),
    field(&RunRecord::check, {.column = "check_result", .sqliteType = "TEXT", .localSince = 2,
                              .postgresType = "text", .csv = "check", .csvPlace = 12, .json = "check",
                              .label = "check"}),
    field(&RunRecord::attempt, {.column = "attempt", .sqliteType = "INTEGER", .localSince = 2,
                                .postgresType = "integer", .csv = "attempt", .csvPlace = 13, .json = "attempt",
                                .label = "attempt"}),
    field(&RunRecord::slot, {.column = "slot", .sqliteType = "INTEGER", .localSince = 3, .postgresType = "integer",
                             .csv = "slot", .csvPlace = 14, .json = "slot", .label = "slot"}),
    field(&RunRecord::signerKeyId, {.column = "signer_key_id", .sqliteType = "TEXT", .localSince = 6,
                                    .postgresType = "text", .plantSince = 3, .csv = "signer_key_id",
                                    .csvPlace = 18, .json = "signer_key_id",
                                    .label = "signer"}),
    field(&RunRecord::versionCheck, {.column = "version_check", .sqliteType = "TEXT", .localSince = 6,
                                     .postgresType = "text", .plantSince = 3, .json = "version_check"}),
    field(&RunRecord::fromVersion, {.column = "from_version", .sqliteType = "TEXT", .localSince = 6,
                                    .postgresType = "text", .plantSince = 3, .csv = "from_version", .csvPlace = 19,
                                    .json = "from_version"}),
    field(&RunRecord::downgradeAllowedBy, {.column = "downgrade_allowed_by", .sqliteType = "TEXT", .localSince = 6,
                                           .postgresType = "text", .plantSince = 3,
                                           .json = "downgrade_allowed_by"}),
    field(&RunRecord::releaseId, {.column = "release_id", .sqliteType = "INTEGER", .localSince = 7,
                                  .postgresType = "bigint", .plantSince = 3, .toPlant = ToPlant::WithRelease,
                                  .csv = "release", .csvPlace = 16, .json = "release_id", .label = "release"}),
    field(&RunRecord::refusal, {.column = "refusal", .sqliteType = "TEXT", .localSince = 8, .postgresType = "text",
                                .plantSince = 5, .json = "refusal", .label = "refused for"}),
    field(&RunRecord::lot, {.column = "lot", .sqliteType = "TEXT", .localSince = 9, .postgresType = "text",
                            .plantSince = 6, .csv = "lot", .csvPlace = 17, .json = "lot", .label = "lot"}),
    field(&RunRecord::workOrder, {.column = "work_order", .sqliteType = "TEXT", .localSince = 10,
                                  .postgresType = "text", .plantSince = 7, .csv = "work_order", .csvPlace = 20,
                                  .json = "work_order", .label = "work order"}),
    field(&RunRecord::operatorName, {.column = "operator_name", .sqliteType = "TEXT", .localSince = 10,
                                     .postgresType = "text", .plantSince = 7, .csv = "operator", .csvPlace = 21,
                                     .json = "operator", .label = "operator"}),
    field(&RunRecord::reason, {.column = "reason", .sqliteType = "TEXT", .localSince = 10, .postgresType = "text",
                               .plantSince = 7, .csv = "reason", .csvPlace = 22, .json = "reason",
                               .label = "reason"}),
    field(&RunRecord::detail, {.column = "detail", .sqliteType = "TEXT", .localSince = 10, .postgresType = "text",
                               .plantSince = 7, .csv = "detail", .csvPlace = 23, .json = "detail",
                               .label = "detail"}),
    field(&RunRecord::stationRole, {.column = "station_role", .toPlant = ToPlant::ServerSets, .json = "station_role",
                                    .jsonOnlyWhenSet = true}));

// Calls `f` with each field of kRecordFields, in order.
template <typename F> constexpr void forEachField(F&& f)
{
    std::apply([&](const auto&... field) { (f(field), ...); }, kRecordFields);
}

// Each CSV place from 1 on is taken by one field, so that no column is missing or doubled.
constexpr bool csvPlacesAreOneEach()
{
    int fields = 0;
    forEachField([&](const auto& f) { fields += f.csv ? 1 : 0; });
    for (int place = 1; place <= fields; ++place) {
        int taken = 0;
        forEachField([&](const auto& f) { taken += f.csv && f.csvPlace == place ? 1 : 0; });
        if (taken != 1) return false;
    }
    return true;
}
static_assert(csvPlacesAreOneEach());

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// Whether the record holds a value in the field: an optional one that is there, any other
// that differs from a new record's.
template <typename T> bool isSet(const Field<T>& field, const RunRecord& r)
{
    if constexpr (IsOptional<T>::value) return (r.*field.member).has_value();
    else return r.*field.member != RunRecord{}.*field.member;
}

} // namespace runrecord
