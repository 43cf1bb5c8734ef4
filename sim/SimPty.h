#pragma once
// The unit's end of one emulated tty. The test bed's /dev/<name> becomes a link to the
// slave of a PTY that this object owns; unplugging closes the master (the program's open
// tty hangs up) and removes the link, plugging in makes a fresh PTY in the cooked modes of
// a new ttyACM. Opens and closes of the slave are seen through inotify.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vlxsim {

class SimPty {
public:
    SimPty(std::string devLinkPath, int inotifyFd);
    ~SimPty();
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    bool plug();       // false when no PTY could be made
    void unplug();
    bool present() const { return m_master >= 0; }

    int masterFd() const { return m_master; }
    int watch() const { return m_watch; }
    // The program has the slave open (opens seen minus closes seen).
    bool programOpen() const { return m_present > 0; }
    void noteOpen() { ++m_opens; ++m_present; }
    void noteClose()
    {
        ++m_closes;
        if (m_present > 0) --m_present;
    }
    int opens() const { return m_opens; }
    int closes() const { return m_closes; }

    // Appends what the program has written; false when the master reports an error.
    bool drain(std::vector<uint8_t>& into);
    // Writes to the program (dropped while unplugged or when the queue is full).
    void send(std::span<const uint8_t> bytes);

private:
    std::string m_link;
    int m_inotify;
    int m_master = -1;
    int m_watch = -1;
    int m_opens = 0, m_closes = 0, m_present = 0;
};

} // namespace vlxsim
