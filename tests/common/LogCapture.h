#pragma once
// Receives the program's log records for a test: binds the viewer socket in a temporary
// XDG_RUNTIME_DIR, switches logging on and collects each record. Everything (the variable,
// the log switch, the socket and its folder) is restored on destruction.
//
// The socket's queue holds only a few datagrams and senders never wait, so the capture
// drains it on the sending thread after every record (through the log channel's delivery
// observer): no record is lost however fast a test logs.
#include "log/LogSwitch.h"
#include "log/LogRecord.h"
#include "log/LogSocket.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

class LogCapture {
public:
    // bindSocket=false prepares the folder and the switch but leaves the socket unbound
    // (a viewer that is not running).
    explicit LogCapture(bool bindSocket = true)
    {
        char pattern[] = "/tmp/vlx-logcap-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        m_dir = pattern;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_oldXdg = old;
        ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        m_oldSwitch = g_bLogMonitorFound.exchange(1);
        if (bindSocket) bind();
        vlxlog::setDeliveryObserver(&LogCapture::drainCallback, this);
    }

    ~LogCapture()
    {
        vlxlog::setDeliveryObserver(nullptr, nullptr);
        m_fd.reset();
        g_bLogMonitorFound.store(m_oldSwitch);
        if (m_oldXdg) ::setenv("XDG_RUNTIME_DIR", m_oldXdg->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string socketPath() const { return m_dir + "/LogMonitor"; }

    // Binds the viewer socket (mode 0600) if it is not bound yet.
    void bind()
    {
        if (m_fd.valid()) return;
        m_fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = socketPath();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const mode_t old = ::umask(0177);
        const int rc = ::bind(m_fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        if (rc != 0) throw std::runtime_error("bind of the log socket failed");
    }

    // Every record received so far (raw datagrams, in order).
    std::vector<std::vector<uint8_t>> datagrams()
    {
        drain();
        std::lock_guard lock(m_mutex);
        return m_datagrams;
    }
    // The texts of the records received so far, as UTF-8.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto& d : datagrams()) {
            const auto record = vlxlog::readLogRecord(d);
            out.push_back(record ? vlx::toUtf8(record->text) : "<bad record of " + std::to_string(d.size()) + " bytes>");
        }
        return out;
    }
    void clear()
    {
        drain();
        std::lock_guard lock(m_mutex);
        m_datagrams.clear();
    }

private:
    static void drainCallback(void* self) { static_cast<LogCapture*>(self)->drain(); }

    void drain()
    {
        std::lock_guard lock(m_mutex);
        if (!m_fd.valid()) return;
        std::vector<uint8_t> buf(65536);
        for (;;) {
            const ssize_t n = ::recv(m_fd.get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 0) return;
            m_datagrams.emplace_back(buf.begin(), buf.begin() + n);
        }
    }

    std::string m_dir;
    std::optional<std::string> m_oldXdg;
    int32_t m_oldSwitch = 0;
    vlx::UniqueFd m_fd;
    std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_datagrams;
};
