#pragma once
// The unit's end of one emulated tty. The test bed's /dev/<name> becomes a link to the
// slave of a PTY that this object owns; closing closes the master (the program's open tty
// hangs up) and points the link at /dev/null, opening makes a fresh PTY in the cooked
// modes of a new ttyACM. Opens and closes of the slave are seen through inotify.
#include "platform/UniqueFd.h"
#include "sim/LinkEnd.h"

#include <string>

namespace vlxsim {

class SimPty : public LinkEnd {
public:
    explicit SimPty(std::string devLinkPath);
    ~SimPty() override;
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    bool open() override;   // false when no PTY could be made
    void close() override;
    bool present() const override { return m_master.valid(); }

    // A master without an open slave reports a hang-up all the time: wait for an open.
    int readFd() const override { return present() && m_present > 0 ? m_master.get() : -1; }
    int eventFd() const override { return m_inotify.get(); }
    void takeEvents(std::vector<uint8_t>& into) override;

    bool drain(std::vector<uint8_t>& into) override;
    void send(std::span<const uint8_t> bytes) override;

    int opens() const override { return m_opens; }
    int closes() const override { return m_closes; }

private:
    std::string m_link;
    vlx::UniqueFd m_inotify;
    vlx::UniqueFd m_master;
    int m_watch = -1;
    int m_opens = 0, m_closes = 0, m_present = 0;
};

} // namespace vlxsim
