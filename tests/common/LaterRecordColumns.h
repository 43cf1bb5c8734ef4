#pragma once
// Tables of an earlier version, made from the newest ones: the record's columns a later
// version added, as statements that drop them again (from the record's declaration, so that
// a field added later is dropped too).
#include "station/RunRecord.h"

#include <string>

namespace testsupport {

// "ALTER TABLE runs DROP COLUMN ...;" for each column the local history gained after `version`.
inline std::string dropLocalColumnsAfter(int version)
{
    std::string sql;
    runrecord::forEachField([&](const auto& f) {
        if (f.sqliteType && f.localSince > version) sql += std::string("ALTER TABLE runs DROP COLUMN ") + f.column + ";";
    });
    return sql;
}

// "ALTER TABLE vlx730.runs DROP COLUMN ..., DROP COLUMN ...;" for each column the plant's
// history tables gained after `version` (the release column comes with the release tables).
inline std::string dropPlantColumnsAfter(int version)
{
    std::string drops;
    runrecord::forEachField([&](const auto& f) {
        if (f.toPlant == runrecord::ToPlant::WithRelease || f.toPlant == runrecord::ToPlant::ServerSets) return;
        if (f.plantSince > version) drops += (drops.empty() ? " DROP COLUMN " : ", DROP COLUMN ") + std::string(f.column);
    });
    return drops.empty() ? std::string() : "ALTER TABLE vlx730.runs" + drops + ";";
}

} // namespace testsupport
