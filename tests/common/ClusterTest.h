#pragma once
// A test suite that shares one throw-away PostgreSQL cluster: started before the suite's
// first test, stopped after its last. A machine without PostgreSQL skips the tests; a
// cluster that fails to start fails them. Beside it, one statement run over a connection of its
// own, as the user the connection names.
#include "tests/common/PostgresCluster.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// Runs one statement over its own connection: "rows N" (the first value of a query, or the
// rows changed), or "refused: <message>" when the server refused it.
inline std::string runAs(const std::string& connection, const std::string& statement)
{
    PGconn* c = PQconnectdb(connection.c_str());
    PGresult* r = PQexec(c, statement.c_str());
    std::string out = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK
                          ? std::string("rows ") + (PQntuples(r) ? PQgetvalue(r, 0, 0) : PQcmdTuples(r))
                          : std::string("refused: ") + PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(c);
    return out;
}

class ClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cluster = new PostgresCluster;
        if (!s_cluster->start(s_startError)) {
            delete s_cluster;
            s_cluster = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_cluster;
        s_cluster = nullptr;
    }
    // A suite's SetUp calls this first and returns when the test is skipped or failed.
    void SetUp() override
    {
        if (s_cluster) return;
        if (PostgresCluster::binaryFolder().empty()) GTEST_SKIP() << s_startError;
        FAIL() << "the PostgreSQL cluster did not start: " << s_startError;
    }
    bool noCluster() const { return IsSkipped() || HasFailure(); }

    inline static PostgresCluster* s_cluster = nullptr;
    inline static std::string s_startError;
};

} // namespace testsupport
