// USB-serial port library over libudev and termios. Ports are numbered from 1. A port that the
// port check listed stands for the USB device listed under it, the way a COM number stays with its
// device: every later open finds that device's interface-00 tty again, wherever the kernel has
// put it. A port never listed is /dev/ttyACM<n-1>. Handles are small positive numbers into a table
// of open ports.
#include "platform/Hv730UsbSerialEx.h"

#include "platform/FrameReader.h"
#include "platform/Hex.h"
#include "platform/OpenTable.h"
#include "platform/OpenTty.h"
#include "platform/TtyPort.h"
#include "platform/UdevScan.h"
#include "platform/UsbTtyResolver.h"

#include <array>
#include <atomic>
#include <optional>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr int kMaxOpenPorts = 64;
constexpr int kPortCount = 256;
// The first read after a write waits this long for the reply to begin; later reads don't wait.
constexpr int kReplyStartMs = 100;
constexpr int kWriteTimeoutMs = 2000;

struct OpenPort : vlx::OpenTty {
    using OpenTty::OpenTty;
    std::atomic<bool> awaitingReply{false};   // a write went out and its reply was not read yet
};

constexpr int kSerialLinkInterface = 0;

vlx::OpenTable<OpenPort> g_ports;

// The device each port number was last listed for.
std::mutex g_listedLock;
std::array<std::optional<vlx::UsbIdentity>, kPortCount> g_listed;

// "vvvv-pppp": four hex digits, '-', four hex digits, nothing more.
bool parseDeviceId(const char16_t* text, uint16_t& vendor, uint16_t& product)
{
    uint32_t v = 0, p = 0;
    for (int i = 0; i < 9; ++i) {
        if (text[i] == u'\0') return false;
        if (i == 4) {
            if (text[i] != u'-') return false;
            continue;
        }
        int d = vlx::hexValue(text[i]);
        if (d < 0) return false;
        uint32_t& target = i < 4 ? v : p;
        target = target * 16 + static_cast<uint32_t>(d);
    }
    if (text[9] != u'\0') return false;
    vendor = static_cast<uint16_t>(v);
    product = static_cast<uint16_t>(p);
    return true;
}

int32_t openError(vlx::TtyPort::Status st)
{
    switch (st) {
    case vlx::TtyPort::Status::Busy: return HV730_ERR_BUSY;
    case vlx::TtyPort::Status::Termios: return HV730_ERR_TERMIOS;
    case vlx::TtyPort::Status::NoAccess: return HV730_ERR_ACCESS;
    default: return HV730_ERR_OPEN;
    }
}

} // namespace

int32_t Hv730UsbSerialEx_CheckPort(const char16_t* deviceId, uint8_t* table)
{
    uint16_t vendor = 0, product = 0;
    if (!deviceId || !table || !parseDeviceId(deviceId, vendor, product)) return HV730_ERR_ARGUMENT;
    auto ttys = vlx::scanUsbTtys();
    if (!ttys) return HV730_ERR_UDEV;
    std::lock_guard lock(g_listedLock);
    for (const auto& t : *ttys) {
        if (t.interfaceNumber == kSerialLinkInterface && t.vendorId == vendor && t.productId == product &&
            t.acmIndex >= 0 && t.acmIndex < kPortCount) {
            table[t.acmIndex] = 1;
            g_listed[static_cast<size_t>(t.acmIndex)] = vlx::identityOf(t);
        }
    }
    return 0;
}

int32_t Hv730UsbSerialEx_OpenComm(uint16_t port, int32_t /*inQueue*/, int32_t /*outQueue*/, int32_t baud,
                                  uint32_t* handle)
{
    if (!handle || port < 1 || port > kPortCount) return HV730_ERR_ARGUMENT;
    if (g_ports.size() >= kMaxOpenPorts) return HV730_ERR_TOO_MANY;
    const uint32_t speed = baud > 0 ? static_cast<uint32_t>(baud) : 19200;
    std::unique_ptr<vlx::TtyPort> tty;
    vlx::TtyPort::Status st;
    if (auto identity = Hv730UsbSerialEx_ListedDevice(port)) {
        // Never the tty that now carries the old number: the listed device's own, or nothing.
        st = vlx::openLocatedTty(
            *identity, kSerialLinkInterface,
            [&](const std::vector<vlx::UsbTty>& ttys) -> std::optional<std::string> {
                auto t = vlx::findUsbTty(ttys, *identity, kSerialLinkInterface);
                if (!t) return std::nullopt;
                return t->devNode;
            },
            speed, tty);
    } else {
        st = vlx::TtyPort::open("/dev/ttyACM" + std::to_string(port - 1), speed, tty);
    }
    if (st != vlx::TtyPort::Status::Ok) return openError(st);

    *handle = g_ports.addWithNewKey(std::make_shared<OpenPort>(std::move(tty)));
    return 0;
}

std::optional<vlx::UsbIdentity> Hv730UsbSerialEx_ListedDevice(uint16_t port)
{
    if (port < 1 || port > kPortCount) return std::nullopt;
    std::lock_guard lock(g_listedLock);
    return g_listed[port - 1];
}

int32_t Hv730UsbSerialEx_FlushComm(uint32_t handle, int32_t kind)
{
    auto p = g_ports.find(handle);
    if (!p) return HV730_ERR_HANDLE;
    if (kind != 0 && kind != 1) return HV730_ERR_ARGUMENT;
    p->awaitingReply = false;
    return p->discardPending() ? 0 : HV730_ERR_READ;
}

int32_t Hv730UsbSerialEx_WriteComm(uint32_t handle, const uint8_t* data, int32_t size)
{
    if (!data || size < 0) return HV730_ERR_ARGUMENT;
    auto p = g_ports.find(handle);
    if (!p) return HV730_ERR_HANDLE;
    if (!p->writeFrame(data, size, kWriteTimeoutMs)) return HV730_ERR_WRITE;
    p->awaitingReply = true;
    return size;
}

int32_t Hv730UsbSerialEx_ReadComm(uint32_t handle, uint8_t* buffer, int32_t size)
{
    if (!buffer || size <= 0) return HV730_ERR_ARGUMENT;
    auto p = g_ports.find(handle);
    if (!p) return HV730_ERR_HANDLE;
    std::lock_guard io(p->io);
    const int wait = p->awaitingReply.exchange(false) ? kReplyStartMs : 0;
    int32_t count = 0;
    if (p->reader.readReply(buffer, size, wait, count) != vlx::TtyPort::Status::Ok) return HV730_ERR_READ;
    return count;
}

int32_t Hv730UsbSerialEx_CloseComm(uint32_t handle)
{
    const auto p = g_ports.take(handle);
    if (!p) return HV730_ERR_HANDLE;
    std::lock_guard io(p->io);   // a call in progress on another thread finishes first
    return 0;
}
