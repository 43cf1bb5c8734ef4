#pragma once
// What the unit's thread needs from the place it runs on: the unit's end of each link (a
// PTY master on the umockdev test bed, a gadget tty on a real kernel) and its presence on
// USB (how it disappears from enumeration and comes back).
#include <cstdint>
#include <span>
#include <vector>

namespace vlxsim {

class LinkEnd {
public:
    virtual ~LinkEnd() = default;

    // Opens a fresh end, as after every appearance on USB; false when it could not.
    virtual bool open() = 0;
    virtual void close() = 0;
    virtual bool present() const = 0;

    // Descriptor to wait on for the program's bytes; -1 while there is nothing to wait for.
    virtual int readFd() const = 0;
    // Descriptor to wait on for other events of the end (the program opening or closing
    // its tty); -1 when the end has none.
    virtual int eventFd() const { return -1; }
    // Handles those events; bytes the program left behind when closing go to `into`.
    virtual void takeEvents(std::vector<uint8_t>& into) { (void)into; }

    // Appends what the program has written; false when the end reports an error.
    virtual bool drain(std::vector<uint8_t>& into) = 0;
    // Writes to the program (dropped while closed or when the queue is full).
    virtual void send(std::span<const uint8_t> bytes) = 0;

    // Program-side opens and closes of the tty, where the end can see them (0 otherwise).
    virtual int opens() const { return 0; }
    virtual int closes() const { return 0; }
};

class UsbPresence {
public:
    virtual ~UsbPresence() = default;
    // Called after both ends were closed: enumeration no longer finds the unit.
    virtual void goAway() = 0;
    // Called before both ends are opened again.
    virtual void comeBack() = 0;
};

} // namespace vlxsim
