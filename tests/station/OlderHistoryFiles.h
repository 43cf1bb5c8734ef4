#pragma once
// The runs tables of history files as earlier program versions created them, each with the
// one CREATE TABLE of its time: what a station's file of that version holds.
#include <string>

namespace {

// The columns of a run the first program version had, after its id.
inline const std::string kFirstRunColumns =
    " started_utc TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " serial TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " control_version TEXT NOT NULL,"
    " image_size INTEGER NOT NULL,"
    " image_sha256 TEXT NOT NULL,"
    " status INTEGER,"
    " advisory INTEGER,"
    " host TEXT NOT NULL";
inline const std::string kSerialIndex = "CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);";

// The runs table of these columns with its index by serial.
inline std::string runsTableOf(const std::string& columns)
{
    return "CREATE TABLE IF NOT EXISTS runs (" + columns + ");" + kSerialIndex;
}
// The same with the spool's index of what waits to be forwarded (schema 4 on).
inline std::string spoolTablesOf(const std::string& columns)
{
    return runsTableOf(columns) + "CREATE INDEX IF NOT EXISTS runs_unforwarded ON runs(id) WHERE forwarded_revision < revision;";
}

// The table as the first program version created it (schema version 1).
inline const std::string kVersion1Schema = runsTableOf(" id INTEGER PRIMARY KEY," + kFirstRunColumns);

// Each schema's columns are those of the one before and the ones it added.
inline const std::string kVersion2Columns = " id INTEGER PRIMARY KEY, record_id TEXT NOT NULL UNIQUE," +
                                            kFirstRunColumns +
                                            ", outcome TEXT NOT NULL, check_result TEXT,"
                                            " attempt INTEGER NOT NULL DEFAULT 1";
inline const std::string kVersion3Columns = kVersion2Columns + ", slot INTEGER";
inline const std::string kVersion4Columns =
    kVersion3Columns + ", revision INTEGER NOT NULL DEFAULT 1, forwarded_revision INTEGER NOT NULL DEFAULT 0";
inline const std::string kVersion5Columns =
    kVersion4Columns + ", rejected_revision INTEGER NOT NULL DEFAULT 0, rejected_why TEXT";
inline const std::string kVersion6Columns =
    kVersion5Columns + ", signer_key_id TEXT, version_check TEXT, from_version TEXT, downgrade_allowed_by TEXT";
inline const std::string kVersion7Columns = kVersion6Columns + ", release_id INTEGER";
inline const std::string kVersion8Columns = kVersion7Columns + ", refusal TEXT";
inline const std::string kVersion9Columns = kVersion8Columns + ", lot TEXT";

// The table of schema 2, before the gang station's slot.
inline const std::string kVersion2Schema = runsTableOf(kVersion2Columns);
// The table of schema 3, before the spool's marks.
inline const std::string kVersion3Schema = runsTableOf(kVersion3Columns);
// The table of schema 4, before the server's rejections.
inline const std::string kVersion4Schema = spoolTablesOf(kVersion4Columns);
// The table of schema 5, before the version check's fields.
inline const std::string kVersion5Schema = spoolTablesOf(kVersion5Columns);
// The table of schema 6, before the release of the plant's server.
inline const std::string kVersion6Schema = spoolTablesOf(kVersion6Columns);
// The table of schema 7, before the reason of a refusal.
inline const std::string kVersion7Schema = spoolTablesOf(kVersion7Columns);
// The table of schema 8, before the production lot.
inline const std::string kVersion8Schema = spoolTablesOf(kVersion8Columns);
// The table of schema 9, before the reason, the detail, the work order and the operator.
inline const std::string kVersion9Schema = spoolTablesOf(kVersion9Columns);

// The table of schema `version` (1 to 9).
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
    case 8: return kVersion8Schema;
    default: return kVersion9Schema;
    }
}

} // namespace
