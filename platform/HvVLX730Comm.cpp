// USB command-channel library over libudev and termios. A unit is a USB device 2e4b:<product>;
// its serial number is the sysfs `serial` attribute read as hexadecimal, and its command
// channel is the tty on USB interface 02. Open channels are named by that serial number.
// A scope (setCommandChannelUnit) narrows the units to one USB device.
#include "platform/HvVLX730Comm.h"

#include "platform/FrameReader.h"
#include "platform/OpenTable.h"
#include "platform/OpenTty.h"
#include "platform/TtyPort.h"
#include "platform/SerialText.h"
#include "platform/UdevScan.h"
#include "platform/UsbTtyResolver.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVendorId = 0x2e4b;
constexpr int kCommandInterface = 2;
constexpr uint32_t kBaud = 115200;
constexpr int kWriteTimeoutMs = 2000;
constexpr int32_t kMaxTimeoutSec = 3600;

using Channel = vlx::OpenTty;

vlx::OpenTable<Channel> g_channels;


struct UnitEntry {
    uint32_t serial;
    std::string commandTty;
};

using Scope = std::optional<vlx::UsbIdentity>;

std::mutex g_scopeLock;
Scope g_scope;

Scope currentScope()
{
    std::lock_guard lock(g_scopeLock);
    return g_scope;
}

// The unit behind a command tty, when the tty is one.
std::optional<UnitEntry> unitOf(const vlx::UsbTty& t, std::optional<uint16_t> productId)
{
    if (t.vendorId != kVendorId || (productId && t.productId != *productId) || t.interfaceNumber != kCommandInterface)
        return std::nullopt;
    auto serial = vlx::parseHexSerial(t.serial);
    if (!serial) return std::nullopt;
    return UnitEntry{*serial, t.devNode};
}

// The units (of one product id, or of any) that have a command channel, among `ttys`; with a
// scope, the scoped device alone (when it is there).
std::vector<UnitEntry> unitsAmong(const std::vector<vlx::UsbTty>& ttys, std::optional<uint16_t> productId,
                                  const Scope& scope)
{
    std::vector<UnitEntry> units;
    if (scope) {
        const auto t = vlx::findUsbTty(ttys, *scope, kCommandInterface);
        if (auto unit = t ? unitOf(*t, productId) : std::nullopt) units.push_back(std::move(*unit));
        return units;
    }
    for (const auto& t : ttys)
        if (auto unit = unitOf(t, productId)) units.push_back(std::move(*unit));
    return units;
}

// Every tty, or with a scope only the scoped device's (all that unitsAmong looks at then).
std::optional<std::vector<vlx::UsbTty>> scanFor(const Scope& scope)
{
    return scope ? vlx::scanUsbTtysOf(*scope, kCommandInterface) : vlx::scanUsbTtys();
}

std::optional<std::vector<UnitEntry>> scanUnits(std::optional<uint16_t> productId)
{
    const Scope scope = currentScope();
    auto ttys = scanFor(scope);
    if (!ttys) return std::nullopt;
    return unitsAmong(*ttys, productId, scope);
}

// The command channel of the one unit with this serial number; nullopt when no unit or more
// than one claims it.
std::optional<std::string> commandTtyOf(const std::vector<vlx::UsbTty>& ttys, uint32_t serial, const Scope& scope)
{
    std::optional<std::string> found;
    for (const auto& u : unitsAmong(ttys, std::nullopt, scope)) {
        if (u.serial != serial) continue;
        if (found) return std::nullopt;
        found = u.commandTty;
    }
    return found;
}

// The scoped device stands for one serial number only: the one its attribute holds.
bool scopeAdmits(const Scope& scope, uint32_t serial)
{
    if (!scope) return true;
    const auto scoped = vlx::parseHexSerial(scope->serial);
    return scoped && *scoped == serial;
}

class ScopedLock final : public vlx::HeldUnitLock {
public:
    ScopedLock(std::unique_ptr<vlx::HeldUnitLock> lock, Scope unit)
        : m_lock(std::move(lock)), m_scope(std::move(unit))
    {
    }
    ~ScopedLock() override = default;   // members go in reverse order: the scope, then the lock

private:
    std::unique_ptr<vlx::HeldUnitLock> m_lock;
    vlx::CommandChannelScope m_scope;
};

} // namespace

int32_t HvVLX730_GetConnectNum(uint8_t* buffer, int32_t size, uint16_t productId, int32_t /*flag*/)
{
    if (!buffer || size <= 0) return HVVLX730_ARGUMENT_ERR;
    auto units = scanUnits(productId);
    if (!units) return HVVLX730_SEARCH_ERR;
    return static_cast<int32_t>(units->size());
}

int32_t HvVLX730_GetSerial(uint32_t* table, int32_t count, uint16_t productId, int32_t /*flag*/)
{
    if (!table || count <= 0) return 0;
    auto units = scanUnits(productId);
    if (!units) return 0;
    int32_t n = 0;
    for (const auto& u : *units) {
        if (n == count) break;
        table[n++] = u.serial;
    }
    return n;
}

int32_t HvVLX730_OpenUSBComm(uint32_t serial)
{
    const Scope scope = currentScope();
    if (!scopeAdmits(scope, serial)) return HVVLX730_SERIALNUM_ERR;
    if (g_channels.find(serial)) return 0;   // already open: the same channel
    auto ttys = scanFor(scope);
    if (!ttys) return HVVLX730_SEARCH_ERR;
    if (!commandTtyOf(*ttys, serial, scope)) return HVVLX730_SERIALNUM_ERR;

    // Opened by the unit's identity, and checked again once open, so that a tty that changed
    // hands since the scan is never used.
    std::unique_ptr<vlx::TtyPort> tty;
    const auto locate = [serial, &scope](const std::vector<vlx::UsbTty>& now) {
        return commandTtyOf(now, serial, scope);
    };
    const auto opened = scope ? vlx::openLocatedTty(*scope, kCommandInterface, locate, kBaud, tty)
                              : vlx::openLocatedTty(locate, kBaud, tty);
    if (opened != vlx::TtyPort::Status::Ok) return HVVLX730_COMOPEN_ERR;
    g_channels.add(serial, std::make_shared<Channel>(std::move(tty)));
    return 0;
}

int32_t HvVLX730_ClearCommBuf(uint32_t serial, int32_t /*selector*/)
{
    auto ch = g_channels.find(serial);
    if (!ch) return HVVLX730_SERIALNUM_ERR;
    return ch->discardPending() ? 0 : HVVLX730_RECVDATA_ERR;
}

int32_t HvVLX730_SendComm(uint32_t serial, const uint8_t* data, int32_t size)
{
    if (!data || size < 0) return HVVLX730_ARGUMENT_ERR;
    auto ch = g_channels.find(serial);
    if (!ch) return HVVLX730_SERIALNUM_ERR;
    if (!ch->writeFrame(data, size, kWriteTimeoutMs)) return HVVLX730_SEND_ERR;
    return size;
}

int32_t HvVLX730_RecvComm(uint32_t serial, uint8_t* buffer, int32_t capacity, int32_t timeoutSec)
{
    if (!buffer || capacity <= 0) return HVVLX730_ARGUMENT_ERR;
    auto ch = g_channels.find(serial);
    if (!ch) return HVVLX730_SERIALNUM_ERR;
    std::lock_guard io(ch->io);
    const int32_t seconds = timeoutSec < 0 ? 0 : (timeoutSec > kMaxTimeoutSec ? kMaxTimeoutSec : timeoutSec);
    std::vector<uint8_t> frame;
    switch (ch->reader.readFrame(frame, static_cast<size_t>(capacity), seconds * 1000)) {
    case vlx::FrameReader::FrameResult::Ok: break;
    case vlx::FrameReader::FrameResult::Timeout: return HVVLX730_TIMEOUT_ERR;
    case vlx::FrameReader::FrameResult::TooLarge: return HVVLX730_RECVSIZE_ERR;
    case vlx::FrameReader::FrameResult::Failed: return HVVLX730_RECVDATA_ERR;
    }
    std::copy(frame.begin(), frame.end(), buffer);
    return static_cast<int32_t>(frame.size());
}

int32_t HvVLX730_CloseComm(uint32_t serial)
{
    const auto ch = g_channels.take(serial);
    if (!ch) return HVVLX730_SERIALNUM_ERR;
    std::lock_guard io(ch->io);
    return 0;
}

namespace vlx {

void setCommandChannelUnit(std::optional<UsbIdentity> unit)
{
    std::lock_guard lock(g_scopeLock);
    g_scope = std::move(unit);
}

std::optional<UsbIdentity> commandChannelUnit() { return currentScope(); }

CommandChannelScope::CommandChannelScope(std::optional<UsbIdentity> unit) : m_previous(currentScope())
{
    setCommandChannelUnit(std::move(unit));
}

CommandChannelScope::~CommandChannelScope() { setCommandChannelUnit(std::move(m_previous)); }

std::unique_ptr<HeldUnitLock> scopeCommandChannelWhileHeld(std::unique_ptr<HeldUnitLock> lock,
                                                          std::optional<UsbIdentity> unit)
{
    if (!lock) return nullptr;
    return std::make_unique<ScopedLock>(std::move(lock), std::move(unit));
}

} // namespace vlx
