/*
 * Builds units and foreign devices as kernel gadgets and ties their lifetimes to the bed.
 * addUnit() makes a gadget tree, binds it to a free UDC, waits for the host's ttys and only then
 * starts the unit on the gadget's own ttys. When a unit goes away, its presence object unbinds the
 * gadget and calls back into the bed, which plugs in the foreign devices that were waiting. That
 * callback runs on a unit's thread, so the list of foreign devices is guarded by a lock.
 */
#include "sim/GadgetBed.h"

#include "sim/ForeignGadget.h"
#include "sim/GadgetTree.h"
#include "sim/GadgetTty.h"
#include "sim/HostTty.h"
#include "sim/UnitImpl.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace vlxsim {
namespace {

// The host enumerates a gadget within a second on a fast machine; an emulated one is slower.
constexpr auto kEnumerationLimit = std::chrono::seconds(30);

// Eight upper-case digits with leading zeros: 0x1A2B becomes "00001A2B". The gadget gets this text
// and the host's tty is searched for by it, so both must use the same form.
std::string serialText(uint32_t serial)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", serial);
    return text;
}

// A unit's presence on USB is its gadget's binding to its UDC.
class GadgetPresence : public UsbPresence {
public:
    GadgetPresence(std::unique_ptr<GadgetTree> tree, std::string udc, std::function<void()> wentAway)
        : m_tree(std::move(tree)), m_udc(std::move(udc)), m_wentAway(std::move(wentAway))
    {
    }

    void goAway() override
    {
        // Unbinding comes first, so that the ttyACM numbers can be freed before the callback plugs
        // in a waiting foreign device.
        m_tree->unbind();
        if (m_wentAway) m_wentAway();
    }

    void comeBack() override
    {
        try {
            m_tree->bind(m_udc);
        } catch (const std::exception& e) {
            // A failed bind is only printed, and the unit then stays off the bus.
            std::fprintf(stderr, "vlx730-sim: %s\n", e.what());
        }
    }

private:
    std::unique_ptr<GadgetTree> m_tree;
    std::string m_udc;
    std::function<void()> m_wentAway;
};

} // namespace

std::string gadgetBedUnavailable(const GadgetPaths& paths)
{
    namespace fs = std::filesystem;
    // With an error code, a missing folder counts as "not a directory" instead of throwing, so the
    // caller gets the text.
    std::error_code ec;
    if (::geteuid() != 0) return "making USB gadgets needs root";
    if (!fs::is_directory(paths.configfsRoot, ec))
        return "no " + paths.configfsRoot + " (mount configfs and load libcomposite)";
    if (!fs::is_directory(paths.udcClassDir, ec) || fs::is_empty(paths.udcClassDir, ec))
        return "no USB device controller in " + paths.udcClassDir + " (load dummy_hcd)";
    return {};
}

struct GadgetBed::Impl {
    struct Foreign {
        std::unique_ptr<ForeignGadget> gadget;
        std::string udc;   // reserved until it plugs in
    };

    GadgetPaths paths;
    // Declared before the units and foreign devices, whose gadget trees are built on it and
    // removed when they are destroyed; members are destroyed in reverse order.
    ConfigFs fs;
    // The process id keeps the gadget names of two running programs apart, as in
    // "vlxsim1234unit0".
    std::string prefix = "vlxsim" + std::to_string(::getpid());
    std::vector<std::unique_ptr<Unit>> units;
    mutable std::mutex foreignLock;
    std::vector<Foreign> foreign;

    std::string takeUdc()
    {
        // A foreign device still waiting is not bound, so configfs shows its UDC as free. With two
        // UDCs, one bound to a unit and one reserved this way, this throws instead of handing out
        // the reserved one.
        std::vector<std::string> reserved;
        {
            std::lock_guard g(foreignLock);
            for (const auto& f : foreign)
                if (!f.gadget->pluggedIn()) reserved.push_back(f.udc);
        }
        for (const auto& udc : freeUdcs(fs, paths.udcClassDir, paths.configfsRoot))
            if (std::find(reserved.begin(), reserved.end(), udc) == reserved.end()) return udc;
        throw std::runtime_error("no free USB device controller in " + paths.udcClassDir);
    }

    // Runs on a unit's thread when the unit goes away.
    void unitWentAway()
    {
        std::lock_guard g(foreignLock);
        for (auto& f : foreign) {
            std::string error;
            // A device that plugged in stays so and is skipped from then on; one that failed is
            // tried again the next time a unit goes away.
            if (!f.udc.empty() && !f.gadget->pluggedIn() && !f.gadget->plugIn(f.udc, error))
                std::fprintf(stderr, "vlx730-sim: foreign device: %s\n", error.c_str());
        }
    }

    int waitForHostTty(uint16_t vendorId, const std::string& serial, int interfaceNumber) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kEnumerationLimit;
        for (;;) {
            const int n = findHostTty(paths.ttyClassDir, vendorId, serial, interfaceNumber);
            // Both the sysfs entry and the device node must be there, as the node can appear later
            // than the entry. The look comes before the deadline test, so at least one is made.
            if (n >= 0 && ::access((paths.devDir + "/ttyACM" + std::to_string(n)).c_str(), F_OK) == 0) return n;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the host gave interface " + std::to_string(interfaceNumber) + " of USB device " + serial +
                                         " no ttyACM");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

GadgetBed::GadgetBed(GadgetPaths paths) : m_impl(std::make_unique<Impl>())
{
    if (auto why = gadgetBedUnavailable(paths); !why.empty()) throw std::runtime_error(why);
    m_impl->paths = std::move(paths);
}

GadgetBed::~GadgetBed()
{
    m_impl->units.clear();   // each unit's thread stops, then its gadget is removed
    // Taken only once the units are gone: a unit's thread may be waiting for this lock in
    // unitWentAway(), and stopping that thread while holding it would never end.
    std::lock_guard g(m_impl->foreignLock);
    m_impl->foreign.clear();
}

Unit& GadgetBed::addUnit(const UnitIdentity& identity, const Knobs& knobs)
{
    auto& bed = *m_impl;
    const std::string n = std::to_string(bed.units.size());
    UnitIdentity id = identity;
    GadgetDescription d;
    d.name = bed.prefix + "unit" + n;
    d.vendorId = kVendorId;
    d.productId = id.productId;
    // Composite device with interface association descriptors.
    d.deviceClass = 0xEF;
    d.deviceSubClass = 0x02;
    d.deviceProtocol = 0x01;
    d.serialNumber = serialText(id.serial);
    d.manufacturer = "vlx730-sim";
    d.product = "VLX730 virtual unit";
    // The order matters: an ACM function takes two interfaces, control and data, so the first is
    // interface 0 on the host and the second is 2, the numbers waited for below.
    d.acmFunctions = {"acm." + n + "a", "acm." + n + "b"};

    auto tree = std::make_unique<GadgetTree>(bed.fs, bed.paths.configfsRoot, d);
    // Read now because the tree is moved into the presence object further down.
    const auto ports = tree->portNumbers();
    const std::string udc = bed.takeUdc();
    tree->bind(udc);
    // If either wait throws, `tree` is destroyed and takes the gadget off the bus again.
    id.serialTty = bed.waitForHostTty(kVendorId, d.serialNumber, 0);
    id.commandTty = bed.waitForHostTty(kVendorId, d.serialNumber, 2);

    auto presence = std::make_unique<GadgetPresence>(std::move(tree), udc, [&bed] { bed.unitWentAway(); });
    auto impl = std::make_unique<Unit::Impl>(id, knobs, std::move(presence),
                                             std::make_unique<GadgetTty>(gadgetTtyPath(bed.paths.devDir, ports[0])),
                                             std::make_unique<GadgetTty>(gadgetTtyPath(bed.paths.devDir, ports[1])));
    impl->start();
    bed.units.push_back(std::unique_ptr<Unit>(new Unit(std::move(impl))));
    // The vector holds pointers, so this reference stays valid when more units are added.
    return *bed.units.back();
}

void GadgetBed::addForeignDevice(ForeignPlug plug, uint16_t vendorId, uint16_t productId)
{
    auto& bed = *m_impl;
    GadgetDescription d;
    const std::string n = std::to_string(bed.foreign.size());
    d.name = bed.prefix + "foreign" + n;
    d.vendorId = vendorId;
    d.productId = productId;
    // The F replaces the first digit and keeps the length at eight: the third device gets
    // "F0000002".
    d.serialNumber = "F" + serialText(static_cast<uint32_t>(bed.foreign.size())).substr(1);
    d.manufacturer = "vlx730-sim";
    d.product = "Foreign USB serial device";
    d.acmFunctions = {"acm.f" + n};

    // takeUdc() locks foreignLock itself, so the lock must not be held here; it is taken below,
    // just for the append.
    Impl::Foreign f{std::make_unique<ForeignGadget>(bed.fs, bed.paths.configfsRoot, bed.paths.devDir, d), bed.takeUdc()};
    if (plug == ForeignPlug::Now) {
        std::string error;
        if (!f.gadget->plugIn(f.udc, error)) throw std::runtime_error("foreign device: " + error);
        // The number is not needed; the wait makes sure the host has given the device its ttyACM
        // before this returns.
        bed.waitForHostTty(vendorId, d.serialNumber, 0);
    }
    std::lock_guard g(bed.foreignLock);
    bed.foreign.push_back(std::move(f));
}

std::vector<std::vector<uint8_t>> GadgetBed::foreignBytes() const
{
    std::lock_guard g(m_impl->foreignLock);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : m_impl->foreign) out.push_back(f.gadget->received());
    return out;
}

// The pointers stay owned by the bed and are valid until it is destroyed.
std::vector<Unit*> GadgetBed::units() const
{
    std::vector<Unit*> out;
    for (auto& u : m_impl->units) out.push_back(u.get());
    return out;
}

void GadgetBed::stop()
{
    // Foreign devices are not stopped and go on recording.
    for (auto& u : m_impl->units) u->m_impl->stop();
}

void GadgetBed::start()
{
    for (auto& u : m_impl->units) u->m_impl->start();
}

} // namespace vlxsim
