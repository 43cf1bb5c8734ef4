// vlx730-update on a virtual unit while another program holds the history's write lock:
// the update never waits for the file beyond the busy timeout, the record is written whole
// once the file is free, and a record that could not be written at all is said to be
// missing, with the reason, on stderr and in the --json line.
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "station/RunHistory.h"
#include "station/WorkerProcess.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class LockedHistoryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        const auto image = vlxsim::patternImage(9000);
        std::ofstream(m_dir / "firm.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        for (const auto& [name, value] : m_bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VLX730_TIME_SCALE", "100", 1);
        m_bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) {
                          u.version = "0.90";
                          u.versionAfterRestart = "1.00";
                      }),
                      vlxsim::knobsWith([](vlxsim::Knobs& k) { k.restartDownMs = 100; }));
        // The history exists, so that another program can lock it before the run.
        std::string error;
        ASSERT_TRUE(RunHistory::open(m_history.string(), error)) << error;
        sqlite3_open(m_history.c_str(), &m_locker);
        ASSERT_EQ(sqlite3_exec(m_locker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void TearDown() override
    {
        // The units' threads end first: the environment is not changed under a thread that reads it.
        m_bed.stop();
        releaseLock();
        sqlite3_close(m_locker);
        ::unsetenv("VLX730_TIME_SCALE");
    }
    void releaseLock() { sqlite3_exec(m_locker, "COMMIT", nullptr, nullptr, nullptr); }

    // Runs one update; `onErr` sees each stderr line as it comes. Returns the exit status.
    int runUpdate(const std::function<void(const std::string&)>& onErr, std::filesystem::path history = {})
    {
        if (history.empty()) history = m_history;
        std::string error;
        auto p = WorkerProcess::start(VLX730_UPDATE_PATH,
                                      {"--package", m_dir.string(), "--history", history.string(), "--json"}, error);
        EXPECT_TRUE(p) << error;
        if (!p) return -1;
        const auto end = std::chrono::steady_clock::now() + 120s;
        while (!p->outputEnded() && std::chrono::steady_clock::now() < end) {
            pollfd fds[2] = {{p->outFd(), POLLIN, 0}, {p->errFd(), POLLIN, 0}};
            ::poll(fds, 2, 50);
            p->readOut(m_out);
            const size_t seen = m_err.size();
            p->readErr(m_err);
            for (size_t i = seen; i < m_err.size(); ++i) onErr(m_err[i]);
        }
        std::optional<int> status;
        for (int i = 0; i < 500 && !(status = p->reap()); ++i) std::this_thread::sleep_for(10ms);
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    picojson::object json() const
    {
        return m_out.empty() ? picojson::object{} : testsupport::parseJsonObject(m_out.back());
    }
    std::string err() const
    {
        std::string all;
        for (const auto& l : m_err) all += l + "\n";
        return all;
    }
    std::vector<RunRecord> records()
    {
        std::string error;
        auto history = RunHistory::open(m_history.string(), error);
        EXPECT_TRUE(history) << error;
        auto all = history ? history->list("", "", error) : std::nullopt;
        return all.value_or(std::vector<RunRecord>{});
    }

    testsupport::ScratchFolder m_scratch{"vlx-locked"};
    const std::filesystem::path m_dir = m_scratch.path();
    const std::filesystem::path m_history = m_dir / "history.db";
    vlxsim::TestBed m_bed;
    sqlite3* m_locker = nullptr;
    std::vector<std::string> m_out, m_err;
};

// Locked when the run began, free before it ended: the unit is updated and its record is
// there, complete, as if the file had never been locked.
TEST_F(LockedHistoryEndToEnd, ARecordLockedOutAtTheStartIsWrittenWhenTheRunEnds)
{
    const int status = runUpdate([&](const std::string& line) {
        if (line.find("the run's record is not written yet") != std::string::npos) releaseLock();
    });
    EXPECT_EQ(status, 0) << err();
    EXPECT_NE(err().find("the run's record is not written yet (history: database is locked)"), std::string::npos)
        << err();
    const auto all = records();
    ASSERT_EQ(all.size(), 1u) << err();
    EXPECT_EQ(all[0].outcome, "confirmed");
    EXPECT_EQ(all[0].status, 0);
    EXPECT_EQ(all[0].serial, "00012AB3");
    auto j = json();
    EXPECT_EQ(j["record"].to_str(), all[0].id);
    EXPECT_TRUE(j["record_error"].is<picojson::null>());
    EXPECT_TRUE(j["history"].is<picojson::null>());
}

// Locked for the whole run: the update still goes through, and the missing record is said
// to be missing, and why.
TEST_F(LockedHistoryEndToEnd, ARecordThatCouldNotBeWrittenIsSaidToBeMissing)
{
    const int status = runUpdate([](const std::string&) {});
    EXPECT_EQ(status, 0) << err();
    EXPECT_NE(err().find("the run is not recorded: history: database is locked"), std::string::npos) << err();
    auto j = json();
    EXPECT_TRUE(j["record"].is<picojson::null>());
    EXPECT_EQ(j["record_error"].to_str(), "history: database is locked");
    releaseLock();
    EXPECT_TRUE(records().empty());
}

// A history that cannot even be opened (here a file that is no database) says so in the
// --json line as a locked one does, not only on stderr.
TEST_F(LockedHistoryEndToEnd, AHistoryThatCannotBeOpenedIsSaidToBeMissingInTheJsonLine)
{
    const auto broken = m_dir / "broken.db";
    std::ofstream(broken) << std::string(4096, 'x');
    const int status = runUpdate([](const std::string&) {}, broken);
    EXPECT_EQ(status, 0) << err();
    EXPECT_NE(err().find("the run is not recorded: "), std::string::npos) << err();
    auto j = json();
    EXPECT_TRUE(j["record"].is<picojson::null>());
    ASSERT_TRUE(j["record_error"].is<std::string>()) << m_out.back();
    EXPECT_NE(j["record_error"].to_str().find("not a database"), std::string::npos) << j["record_error"].to_str();
}

} // namespace
