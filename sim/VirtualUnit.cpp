// The public face of the virtual unit: Unit forwards to its Impl under the unit's lock;
// TestBed owns the umockdev test bed and the units on it.
#include "sim/VirtualUnit.h"

#include "sim/BedFolder.h"
#include "sim/DeviceTree.h"
#include "sim/SimPty.h"
#include "sim/UmockdevPresence.h"
#include "sim/UnitImpl.h"

#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace vlxsim {

// ---- Unit ----

Unit::Unit(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is complete. The header only declares Impl, and the unique_ptr needs
// the whole type to delete it.
Unit::~Unit() = default;

// Read without the lock, unlike the knobs and frames below: the identity is set when the Impl is
// built, and no method here changes it.
const UnitIdentity& Unit::identity() const { return m_impl->identity; }
uint32_t Unit::serial() const { return m_impl->identity.serial; }
// addUnit() has replaced an index of -1 by the one it picked, so index 0 gives port 1 and index 3
// gives port 4.
int Unit::serialPort() const { return m_impl->identity.serialTty + 1; }
std::string Unit::serialDevice() const { return "/dev/ttyACM" + std::to_string(m_impl->identity.serialTty); }
std::string Unit::commandDevice() const { return "/dev/ttyACM" + std::to_string(m_impl->identity.commandTty); }

Knobs Unit::knobs() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->knobs;
}

void Unit::setKnobs(const Knobs& knobs)
{
    std::lock_guard g(m_impl->lock);
    m_impl->knobs = knobs;
}

void Unit::editKnobs(const std::function<void(Knobs&)>& edit)
{
    std::lock_guard g(m_impl->lock);
    // The edit runs under the lock, so reading and changing the knobs is one step for other
    // threads. It must not call methods of this unit that take the lock, such as knobs(): the
    // mutex is not recursive.
    edit(m_impl->knobs);
}

std::vector<ReceivedFrame> Unit::frames(Link link) const
{
    std::lock_guard g(m_impl->lock);
    std::vector<ReceivedFrame> out;
    for (const auto& f : m_impl->received)
        if (f.link == link) out.push_back(f);
    return out;
}

std::vector<ReceivedFrame> Unit::frames() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->received;
}

void Unit::clearFrames()
{
    std::lock_guard g(m_impl->lock);
    m_impl->received.clear();
}

bool Unit::waitForFrames(Link link, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock g(m_impl->lock);
    // The wait gives up the lock while it sleeps, so that frames can be added meanwhile. Each
    // wake-up counts the link's frames afresh, so a clearFrames() during the wait sets the count
    // back. A count of 0 returns true at once; after the timeout the result is what the last count
    // says.
    return m_impl->framesArrived.wait_for(g, timeout, [&] {
        return static_cast<size_t>(std::count_if(m_impl->received.begin(), m_impl->received.end(),
                                                 [&](const ReceivedFrame& f) { return f.link == link; })) >= count;
    });
}

std::vector<uint8_t> Unit::image() const
{
    std::lock_guard g(m_impl->lock);
    // The copy is made before the guard lets go, so the caller holds an image that no later block
    // can change.
    return m_impl->protocol.image().image();
}

bool Unit::imageComplete() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->protocol.image().complete();
}

std::vector<std::string> Unit::rejections() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->protocol.rejections();
}

Counters Unit::counters() const
{
    std::lock_guard g(m_impl->lock);
    // The ends count their own opens and closes; these four figures are filled in on the copy, and
    // the stored counts keep what they had.
    Counters c = m_impl->counts;
    c.serialOpens = m_impl->serialEnd->opens();
    c.serialCloses = m_impl->serialEnd->closes();
    c.commandOpens = m_impl->commandEnd->opens();
    c.commandCloses = m_impl->commandEnd->closes();
    return c;
}

std::string Unit::currentVersion() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->protocol.version();
}

void Unit::unplug()
{
    std::lock_guard g(m_impl->lock);
    // Entered with the lock held, as is comeBack() in replug(), so neither may lock it again.
    m_impl->goAway();
}

void Unit::replug()
{
    std::lock_guard g(m_impl->lock);
    m_impl->comeBack();
}

bool Unit::present() const
{
    std::lock_guard g(m_impl->lock);
    return !m_impl->away;
}

void Unit::replay(const ReplayScript& script, ReplayMode mode, double speed)
{
    std::lock_guard g(m_impl->lock);
    // A second call replaces the running replay with a new Replayer.
    m_impl->replayer = std::make_unique<Replayer>(script, mode);
    // Pauses are divided by the speed, so zero or a negative value falls back to 1, the recorded
    // pace; 0.5 is kept and doubles the pauses.
    m_impl->replaySpeed = speed > 0 ? speed : 1;
}

std::optional<std::string> Unit::replayMismatch() const
{
    std::lock_guard g(m_impl->lock);
    // Nothing is returned both when no replay was set and when no request has differed so far.
    return m_impl->replayer ? m_impl->replayer->mismatch() : std::nullopt;
}

size_t Unit::replayRequestsLeft() const
{
    std::lock_guard g(m_impl->lock);
    return m_impl->replayer ? m_impl->replayer->requestsLeft() : 0;
}

// ---- TestBed ----

struct TestBed::Impl {
    UMockdevTestbed* testbed = nullptr;
    std::string root;
    std::string lockDir;
    // The value of VLX730_LOCK_DIR before this bed; nullopt means it was unset, and the destructor
    // then unsets it again.
    std::optional<std::string> oldLockDir;
    std::vector<std::unique_ptr<Unit>> units;
    // Indices handed out so far. The list only grows, so an index is not used twice in one bed.
    std::vector<int> usedTtys;
    int nextUsbPort = 1;

    // Reserves a ttyACM index. A negative one asks for the lowest free: with 0, 1 and 3 in use, -1
    // gives 2. An index asked for by number is given as it is, or the call throws when it is
    // taken.
    int takeTty(int wanted)
    {
        if (wanted < 0) {
            wanted = 0;
            while (std::find(usedTtys.begin(), usedTtys.end(), wanted) != usedTtys.end()) ++wanted;
        } else if (std::find(usedTtys.begin(), usedTtys.end(), wanted) != usedTtys.end()) {
            throw std::invalid_argument("ttyACM" + std::to_string(wanted) + " is taken");
        }
        usedTtys.push_back(wanted);
        return wanted;
    }

    void add(const UsbTtyDevice& dev)
    {
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed, dev.description.c_str(), &error)) {
            // The message is copied before g_error_free() releases the text it points to.
            std::string what = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            throw std::runtime_error("umockdev: " + what);
        }
    }
};

TestBed::TestBed() : m_impl(std::make_unique<Impl>())
{
    // umockdev makes the bed in GLib's temporary folder, which GLib reads from TMPDIR once,
    // at the first bed of the process: a later bed lies where the first one did.
    const std::optional<std::string> memory = memoryBedFolder();
    const char* tmp = std::getenv("TMPDIR");
    // Copied into a string, because the setenv() below may invalidate the pointer that getenv()
    // returned.
    const std::optional<std::string> oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    if (memory) ::setenv("TMPDIR", memory->c_str(), 1);
    m_impl->testbed = umockdev_testbed_new();
    // TMPDIR is put back before the test bed is checked, so that the throw below leaves the
    // environment as it was found.
    if (memory && oldTmp) ::setenv("TMPDIR", oldTmp->c_str(), 1);
    else if (memory) ::unsetenv("TMPDIR");
    if (!m_impl->testbed) throw std::runtime_error("umockdev: no test bed");
    gchar* root = umockdev_testbed_get_root_dir(m_impl->testbed);
    m_impl->root = root;
    g_free(root);
    // The units of this bed exist only here, and so do their run locks: parallel test beds
    // never see each other's locks (their units share serial numbers).
    m_impl->lockDir = m_impl->root + "/lock";
    ::mkdir(m_impl->lockDir.c_str(), 0700);
    // Kept before the next line overwrites it, for the destructor to restore.
    if (const char* old = std::getenv("VLX730_LOCK_DIR")) m_impl->oldLockDir = old;
    ::setenv("VLX730_LOCK_DIR", m_impl->lockDir.c_str(), 1);
}

TestBed::~TestBed()
{
    m_impl->units.clear();   // stops their threads and removes their tty links
    if (m_impl->oldLockDir) ::setenv("VLX730_LOCK_DIR", m_impl->oldLockDir->c_str(), 1);
    else ::unsetenv("VLX730_LOCK_DIR");
    // Released last: each unit's UmockdevPresence was given this pointer, so the units have to be
    // gone first.
    g_object_unref(m_impl->testbed);
}

// Picks the ttys, adds the USB device to the bed, and only then builds the ends and starts the
// thread, so the device exists before the unit begins to answer. With the default identity the
// first unit gets ttyACM0 and ttyACM1, the second ttyACM2 and ttyACM3.
Unit& TestBed::addUnit(const UnitIdentity& identity, const Knobs& knobs)
{
    UnitIdentity id = identity;
    id.serialTty = m_impl->takeTty(id.serialTty);
    id.commandTty = m_impl->takeTty(id.commandTty);
    char serial[16];
    // Zero-padded to eight capital hex digits: 0x12AB3 becomes "00012AB3". With the final zero
    // that is 9 bytes, which fits the buffer.
    std::snprintf(serial, sizeof serial, "%08X", id.serial);
    auto dev = describeUsbTtyDevice(m_impl->nextUsbPort++, kVendorId, id.productId,
                                    id.usbSerialText.empty() ? std::string(serial) : id.usbSerialText, id.serialTty,
                                    id.commandTty);
    m_impl->add(dev);

    // A path prefix inside the bed's root, completed by the tty index below.
    const std::string devDir = m_impl->root + "/dev/ttyACM";
    // The Impl gets `id`, not `identity`, so that the unit knows the indices really taken.
    auto impl = std::make_unique<Unit::Impl>(id, knobs, std::make_unique<UmockdevPresence>(m_impl->testbed, dev.usbPath, kVendorId, dev.ttyPaths),
                                             std::make_unique<SimPty>(devDir + std::to_string(id.serialTty)),
                                             std::make_unique<SimPty>(devDir + std::to_string(id.commandTty)));
    impl->start();
    // Unit's constructor is private and open to TestBed as a friend; make_unique could not call
    // it.
    m_impl->units.push_back(std::unique_ptr<Unit>(new Unit(std::move(impl))));
    // The vector holds pointers, so this reference stays valid when later units make it grow.
    return *m_impl->units.back();
}

int TestBed::addForeignDevice(uint16_t vendorId, uint16_t productId, int tty)
{
    tty = m_impl->takeTty(tty);
    // The -1 stands for no second tty. No Unit is made for the device, so no thread here answers
    // it.
    m_impl->add(describeUsbTtyDevice(m_impl->nextUsbPort++, vendorId, productId, "", tty, -1));
    return tty;
}

std::vector<Unit*> TestBed::units() const
{
    std::vector<Unit*> out;
    // The bed keeps ownership; the pointers are good until it is destroyed.
    for (auto& u : m_impl->units) out.push_back(u.get());
    return out;
}

void TestBed::stop()
{
    for (auto& u : m_impl->units) u->m_impl->stop();
}

void TestBed::start()
{
    for (auto& u : m_impl->units) u->m_impl->start();
}

std::string TestBed::rootDir() const { return m_impl->root; }

std::vector<std::pair<std::string, std::string>> TestBed::childEnvironment() const
{
    std::string preload = "libumockdev-preload.so.0";
    // An existing LD_PRELOAD is kept: "x.so" becomes "libumockdev-preload.so.0:x.so". When it
    // already names the library, as under umockdev-wrapper, it is passed on unchanged instead of
    // listing the library twice.
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old && std::string(old).find(preload) == std::string::npos)
        preload += std::string(":") + old;
    else if (old && *old)
        preload = old;
    // An ASan-built child refuses to start when the preload library comes before the ASan
    // runtime unless told not to check.
    std::string asan = "verify_asan_link_order=0";
    // Options already set are kept in front: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    if (const char* old = std::getenv("ASAN_OPTIONS"); old && *old) asan = std::string(old) + ":" + asan;
    return {{"LD_PRELOAD", preload}, {"UMOCKDEV_DIR", m_impl->root}, {"ASAN_OPTIONS", asan}, {"VLX730_LOCK_DIR", m_impl->lockDir}};
}

} // namespace vlxsim
