#include "record/LinkTap.h"

#include "platform/Hv730UsbSerialEx.h"
#include "platform/HvVLX730Comm.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdio>

namespace vlxrec {
namespace {

std::atomic<SessionRecording*> g_recording{nullptr};
Hv730UsbSerialApi g_serialBefore;
HvVLX730Api g_commandBefore;

SessionRecording& rec() { return *g_recording.load(); }

picojson::value number(int64_t n) { return picojson::value(static_cast<double>(n)); }

// A frame the program writes on `link`, then the write's result: `gone` is the library's
// result for a unit that went away.
int32_t wrote(Link link, const uint8_t* data, int32_t size, const std::function<int32_t()>& write, int32_t gone)
{
    if (data && size > 0) rec().sent(link, {data, static_cast<size_t>(size)});
    const int32_t result = write();
    if (result == gone) rec().linkEvent(link, kHangUp, {{"result", number(result)}});
    return result;
}

// What a read of `link` returned into `buffer`.
int32_t read(Link link, const uint8_t* buffer, int32_t capacity, int32_t result, int32_t gone)
{
    if (result > 0) rec().received(link, {buffer, static_cast<size_t>(std::min(result, capacity))});
    else if (result == gone) rec().linkEvent(link, kHangUp, {{"result", number(result)}});
    return result;
}

int32_t closed(Link link, int32_t result)
{
    rec().linkEvent(link, kClose);
    return result;
}

std::string hex4(uint16_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// The USB-serial link.

int32_t checkPort(const char16_t* deviceId, uint8_t* table)
{
    const int32_t result = g_serialBefore.checkPort(deviceId, table);
    if (result < 0 || !table) return result;
    constexpr int kPorts = 256;
    for (int k = 0; k < kPorts; ++k) {
        if (!table[k]) continue;
        const auto device = Hv730UsbSerialEx_ListedDevice(static_cast<uint16_t>(k + 1));
        picojson::object fields{{"port", number(k + 1)}};
        if (device) {
            fields["vendor"] = picojson::value(hex4(device->vendorId));
            fields["product"] = picojson::value(hex4(device->productId));
            fields["serial"] = picojson::value(device->serial);
            fields["syspath"] = picojson::value(device->usbDevice);
        }
        rec().note(kUdev, std::move(fields));
    }
    return result;
}

int32_t openSerial(uint16_t port, int32_t in, int32_t out, int32_t baud, uint32_t* handle)
{
    const int32_t result = g_serialBefore.openComm(port, in, out, baud, handle);
    rec().linkEvent(Link::Serial, kOpen, {{"port", number(port)}, {"result", number(result)}});
    return result;
}

int32_t writeSerial(uint32_t handle, const uint8_t* data, int32_t size)
{
    return wrote(Link::Serial, data, size, [&] { return g_serialBefore.writeComm(handle, data, size); }, HV730_ERR_WRITE);
}

int32_t readSerial(uint32_t handle, uint8_t* buffer, int32_t size)
{
    return read(Link::Serial, buffer, size, g_serialBefore.readComm(handle, buffer, size), HV730_ERR_READ);
}

int32_t closeSerial(uint32_t handle) { return closed(Link::Serial, g_serialBefore.closeComm(handle)); }

// The command channel.

int32_t getSerials(uint32_t* table, int32_t count, uint16_t productId, int32_t flag)
{
    const int32_t result = g_commandBefore.getSerial(table, count, productId, flag);
    picojson::array serials;
    for (int32_t i = 0; table && i < std::min(result, count); ++i) serials.push_back(number(table[i]));
    rec().note(kUnits, {{"link", picojson::value(std::string(kCommandLink))}, {"serials", picojson::value(serials)}});
    return result;
}

int32_t openCommand(uint32_t serial)
{
    const int32_t result = g_commandBefore.openUSBComm(serial);
    rec().linkEvent(Link::Command, kOpen, {{"serial", number(serial)}, {"result", number(result)}});
    return result;
}

int32_t sendCommand(uint32_t serial, const uint8_t* data, int32_t size)
{
    return wrote(Link::Command, data, size, [&] { return g_commandBefore.sendComm(serial, data, size); },
                 HVVLX730_SEND_ERR);
}

int32_t receiveCommand(uint32_t serial, uint8_t* buffer, int32_t capacity, int32_t timeoutSec)
{
    return read(Link::Command, buffer, capacity, g_commandBefore.recvComm(serial, buffer, capacity, timeoutSec),
                HVVLX730_RECVDATA_ERR);
}

int32_t closeCommand(uint32_t serial) { return closed(Link::Command, g_commandBefore.closeComm(serial)); }

} // namespace

LinkTap::LinkTap(SessionRecording& recording)
{
    g_recording.store(&recording);
    g_serialBefore = hv730UsbSerialApi();
    g_commandBefore = hvVLX730Api();
    // Flushes and the count of connected units carry nothing worth recording.
    hv730UsbSerialApi() = {checkPort, openSerial, g_serialBefore.flushComm, writeSerial, readSerial, closeSerial};
    hvVLX730Api() = {g_commandBefore.getConnectNum, getSerials,     openCommand, g_commandBefore.clearCommBuf,
                     sendCommand,                   receiveCommand, closeCommand};
}

LinkTap::~LinkTap()
{
    hv730UsbSerialApi() = g_serialBefore;
    hvVLX730Api() = g_commandBefore;
    g_recording.store(nullptr);
}

} // namespace vlxrec
