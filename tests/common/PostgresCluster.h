#pragma once
// A throw-away PostgreSQL cluster for tests: initdb in a scratch folder, the server on a
// free loopback port with its socket in the same folder, password (SCRAM) authentication
// over TCP. It runs as the `postgres` user when the test runs as root (initdb refuses
// root). A watcher process stops it and removes the folder when the test process ends in
// any way, a crash included.
#include "platform/UniqueFd.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class PostgresCluster {
public:
    static constexpr const char* kAdmin = "vlx_admin";
    static constexpr const char* kAdminPassword = "admin-Secret-42";

    // The folder of initdb and pg_ctl: the newest of Debian's /usr/lib/postgresql/N/bin, else
    // the PATH's. Empty when PostgreSQL is not installed.
    static std::string binaryFolder()
    {
        std::string best;
        int bestVersion = -1;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const int version = std::atoi(e.path().filename().c_str());
            if (version > bestVersion && std::filesystem::exists(e.path() / "bin" / "initdb")) {
                bestVersion = version;
                best = (e.path() / "bin").string();
            }
        }
        if (!best.empty()) return best;
        if (std::system("command -v initdb >/dev/null 2>&1 && command -v pg_ctl >/dev/null 2>&1") == 0) return ".";
        return {};
    }

    // Server settings beyond the defaults ("-c max_connections=1100"), taken by the next
    // start or resume.
    void setServerOptions(std::string options) { m_serverOptions = std::move(options); }

    // Creates and starts the cluster; `error` says why not.
    bool start(std::string& error)
    {
        m_bin = binaryFolder();
        if (m_bin.empty()) {
            error = "PostgreSQL is not installed (no initdb)";
            return false;
        }
        char templ[] = "/tmp/vlx-pg-XXXXXX";
        if (!::mkdtemp(templ)) {
            error = "mkdtemp failed";
            return false;
        }
        m_dir = templ;
        m_port = freePort();
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw) pw = ::getpwnam("nobody");
            if (!pw) {
                error = "running as root, and there is no postgres or nobody user to run the server";
                return false;
            }
            if (::chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error = "chown of the cluster folder failed";
                return false;
            }
            m_runAs = std::string("runuser -u ") + pw->pw_name + " -- ";
        }
        startWatcher();
        {
            std::ofstream(m_dir + "/pw") << kAdminPassword << "\n";
            (void)!std::system(("chmod 644 " + m_dir + "/pw").c_str());
        }
        if (!run(tool("initdb") + " -D " + m_dir + "/data -U " + kAdmin + " --pwfile=" + m_dir +
                     "/pw -A scram-sha-256 --auth-local=trust -E UTF8 --no-sync --locale=C.UTF-8",
                 error))
            return false;
        std::filesystem::remove(m_dir + "/pw");
        if (!resume(error)) return false;
        return true;
    }

    // Stops the server (fast: open connections are cut); the data stay.
    void stop()
    {
        std::string ignored;
        run(tool("pg_ctl") + " -D " + m_dir + "/data -m immediate -w stop", ignored);
    }

    // Starts the stopped server again on the same port.
    bool resume(std::string& error)
    {
        return run(tool("pg_ctl") + " -D " + m_dir + "/data -l " + m_dir + "/server.log -w -t 30 -o \"-p " +
                       std::to_string(m_port) + " -k " + m_dir +
                       // Commits stay synchronous: a stop in the middle of a test must not
                       // lose what the server acknowledged.
                       " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off " + m_serverOptions + "\" start",
                   error);
    }

    ~PostgresCluster()
    {
        // Closing the pipe tells the watcher to stop the server and remove the folder.
        m_watcherPipe.reset();
        if (m_watcher > 0) ::waitpid(m_watcher, nullptr, 0);
    }

    int port() const { return m_port; }

    // A connection string for `user` to `database` over TCP on loopback.
    std::string connection(const std::string& database, const std::string& user = kAdmin,
                           const std::string& password = kAdminPassword) const
    {
        return "host=127.0.0.1 port=" + std::to_string(m_port) + " dbname=" + database + " user=" + user +
               " password=" + password;
    }

    // Runs SQL as the administrator; the first column of the first row ("" when none), or
    // "ERROR: ..." when the server refused it.
    std::string sql(const std::string& database, const std::string& text) const
    {
        PGconn* c = PQconnectdb(connection(database).c_str());
        std::string out;
        if (PQstatus(c) != CONNECTION_OK) {
            out = std::string("ERROR: ") + PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, text.c_str());
            const auto status = PQresultStatus(r);
            if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
            else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) out = std::string("ERROR: ") + PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        return out;
    }

    // A fresh database for one test.
    std::string createDatabase()
    {
        const std::string name = "t" + std::to_string(++m_databases);
        sql("postgres", "CREATE DATABASE " + name);
        return name;
    }

private:
    std::string tool(const std::string& name) const { return m_bin == "." ? name : m_bin + "/" + name; }

    bool run(const std::string& command, std::string& error) const
    {
        const std::string log = m_dir + "/command.log";
        const int status = std::system((m_runAs + command + " >" + log + " 2>&1").c_str());
        if (status == 0) return true;
        std::ifstream in(log);
        error = command + ": " + std::string(std::istreambuf_iterator<char>(in), {});
        return false;
    }

    static int freePort()
    {
        const vlx::UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM, 0));
        const int s = socketFd.get();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        return port;
    }

    // A child that waits for the test process to close its pipe (at exit, or when the
    // kernel closes it after a crash), then stops the server and removes the folder.
    void startWatcher()
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[1]);
            ::setsid();   // a Ctrl-C meant for the test does not take the watcher along
            char c;
            while (::read(fds[0], &c, 1) > 0) {}
            const std::string stop = m_runAs + tool("pg_ctl") + " -D " + m_dir + "/data -m immediate -w stop >/dev/null 2>&1";
            (void)!std::system(stop.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
            ::_exit(0);
        }
        ::close(fds[0]);
        vlx::UniqueFd toWatcher(fds[1]);
        if (pid < 0) return;
        ::fcntl(toWatcher.get(), F_SETFD, FD_CLOEXEC);
        m_watcher = pid;
        m_watcherPipe = std::move(toWatcher);
    }

    std::string m_bin;
    std::string m_dir;
    std::string m_runAs;
    std::string m_serverOptions;
    int m_port = 0;
    int m_databases = 0;
    pid_t m_watcher = -1;
    vlx::UniqueFd m_watcherPipe;
};

} // namespace testsupport
