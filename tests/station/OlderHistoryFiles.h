#pragma once
// The runs tables of history files as earlier program versions created them, each with the
// one CREATE TABLE of its time: what a station's file of that version holds.
#include <string>

namespace {

// The table as the first program version created it (schema version 1).
inline const char kVersion1Schema[] =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started_utc TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " serial TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " control_version TEXT NOT NULL,"
    " image_size INTEGER NOT NULL,"
    " image_sha256 TEXT NOT NULL,"
    " status INTEGER,"
    " advisory INTEGER,"
    " host TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);";

// The columns of schema 2; schema 3 added the gang station's slot after them.
inline const std::string kVersion2Columns =
    " id INTEGER PRIMARY KEY,"
    " record_id TEXT NOT NULL UNIQUE,"
    " started_utc TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " serial TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " control_version TEXT NOT NULL,"
    " image_size INTEGER NOT NULL,"
    " image_sha256 TEXT NOT NULL,"
    " status INTEGER,"
    " advisory INTEGER,"
    " host TEXT NOT NULL,"
    " outcome TEXT NOT NULL,"
    " check_result TEXT,"
    " attempt INTEGER NOT NULL DEFAULT 1";
inline const std::string kSerialIndex = "CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);";

// The table of schema 2, before the gang station's slot.
inline const std::string kVersion2Schema = "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns + ");" + kSerialIndex;

// The table of schema 3, before the spool's marks.
inline const std::string kVersion3Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns + ", slot INTEGER);" + kSerialIndex;

// The table of schema 4, before the server's rejections.
inline const std::string kVersion4Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns +
    ", slot INTEGER, revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0);" +
    kSerialIndex + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";

// The table of schema 6, before the release of the plant's server.
inline const std::string kVersion6Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns +
    ", slot INTEGER, revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0,"
    " rejected_revision INTEGER NOT NULL DEFAULT 0, rejected_why TEXT, signer_key_id TEXT, version_check TEXT,"
    " from_version TEXT, downgrade_allowed_by TEXT);" +
    kSerialIndex + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";

// The table of schema 5, before the version check's fields.
inline const std::string kVersion5Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns +
    ", slot INTEGER, revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0,"
    " rejected_revision INTEGER NOT NULL DEFAULT 0, rejected_why TEXT);" +
    kSerialIndex + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";

// The table of schema 7, before the reason of a refusal.
inline const std::string kVersion7Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns +
    ", slot INTEGER, revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0,"
    " rejected_revision INTEGER NOT NULL DEFAULT 0, rejected_why TEXT, signer_key_id TEXT, version_check TEXT,"
    " from_version TEXT, downgrade_allowed_by TEXT, release_id INTEGER);" +
    kSerialIndex + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";

// The table of schema 8, before the production lot.
inline const std::string kVersion8Schema =
    "CREATE TABLE IF NOT EXISTS runs (" + kVersion2Columns +
    ", slot INTEGER, revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0,"
    " rejected_revision INTEGER NOT NULL DEFAULT 0, rejected_why TEXT, signer_key_id TEXT, version_check TEXT,"
    " from_version TEXT, downgrade_allowed_by TEXT, release_id INTEGER, refusal TEXT);" +
    kSerialIndex + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";

// The table of schema `version` (1 to 8).
inline std::string olderHistorySchema(int version)
{
    switch (version) {
    case 1: return kVersion1Schema;
    case 2: return kVersion2Schema;
    case 3: return kVersion3Schema;
    case 4: return kVersion4Schema;
    case 5: return kVersion5Schema;
    case 6: return kVersion6Schema;
    case 7: return kVersion7Schema;
    default: return kVersion8Schema;
    }
}

} // namespace
