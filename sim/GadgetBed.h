#pragma once
// Simulated units on a real kernel: each Unit is a configfs USB gadget (2e4b:<product>,
// composite with two ACM functions: interfaces 00 and 02 on the host) bound to a UDC such as
// dummy_hcd's. The host's cdc-acm driver gives the program real /dev/ttyACM* while the unit
// answers on the gadget's /dev/ttyGS*; going away unbinds the gadget from its UDC. Same
// Unit API as on the umockdev TestBed, with one difference: the program's opens and closes
// of its ttys cannot be seen from the gadget side, so those counters stay 0.
//
// Needs root, configfs with libcomposite (usb_f_acm loads on demand) and free UDCs.
#include "sim/VirtualUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vlxsim {

struct GadgetPaths {
    std::string configfsRoot = "/sys/kernel/config/usb_gadget";
    std::string devDir = "/dev";
    std::string udcClassDir = "/sys/class/udc";
    std::string ttyClassDir = "/sys/class/tty";
};

// Why units cannot be made as gadgets here (no root, no configfs, no UDC); empty when they can.
std::string gadgetBedUnavailable(const GadgetPaths& paths = {});

class GadgetBed {
public:
    // Throws std::runtime_error with gadgetBedUnavailable()'s text when that is not empty.
    explicit GadgetBed(GadgetPaths paths = {});
    ~GadgetBed();   // stops every unit, unbinds and removes every gadget
    GadgetBed(const GadgetBed&) = delete;
    GadgetBed& operator=(const GadgetBed&) = delete;

    // Makes the unit's gadget, binds it to a free UDC and waits until the host has given
    // both interfaces a ttyACM (identity().serialTty/commandTty are those numbers; the
    // ones asked for are ignored). Throws when there is no free UDC or the host does not
    // enumerate the gadget. After the unit has been away the host may give it other
    // numbers (one held open across a disconnect stays taken): find them with findHostTty.
    Unit& addUnit(const UnitIdentity& identity = {}, const Knobs& knobs = {});

    // A device of another vendor with one ACM function that never answers and keeps what it
    // receives. Now: plugged in at once. WhenUnitGoesAway: it takes a UDC now and binds to it
    // the first time a unit goes away (a restart or an unplug), so that it can take the
    // ttyACM numbers the unit freed.
    enum class ForeignPlug { Now, WhenUnitGoesAway };
    void addForeignDevice(ForeignPlug plug = ForeignPlug::Now, uint16_t vendorId = 0x0403, uint16_t productId = 0x6001);
    // What each foreign device received, in the order they were added.
    std::vector<std::vector<uint8_t>> foreignBytes() const;

    std::vector<Unit*> units() const;
    void stop();
    void start();

    // Nothing to add: the child sees the real kernel.
    std::vector<std::pair<std::string, std::string>> childEnvironment() const { return {}; }

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vlxsim
