#include "record/LinkTap.h"

#include "platform/Hv730UsbSerialEx.h"
#include "platform/HvVLX730Comm.h"

#include <atomic>
#include <cstdio>

namespace vlxrec {
namespace {

std::atomic<SessionRecording*> g_recording{nullptr};
Hv730UsbSerialApi g_serialBefore;
HvVLX730Api g_commandBefore;

SessionRecording& rec() { return *g_recording.load(); }

picojson::value number(int64_t n) { return picojson::value(static_cast<double>(n)); }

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
    if (data && size > 0) rec().sent(Link::Serial, {data, static_cast<size_t>(size)});
    const int32_t result = g_serialBefore.writeComm(handle, data, size);
    if (result == HV730_ERR_WRITE) rec().linkEvent(Link::Serial, kHangUp, {{"result", number(result)}});
    return result;
}

int32_t readSerial(uint32_t handle, uint8_t* buffer, int32_t size)
{
    const int32_t result = g_serialBefore.readComm(handle, buffer, size);
    if (result > 0) rec().received(Link::Serial, {buffer, static_cast<size_t>(std::min(result, size))});
    else if (result == HV730_ERR_READ) rec().linkEvent(Link::Serial, kHangUp, {{"result", number(result)}});
    return result;
}

int32_t closeSerial(uint32_t handle)
{
    const int32_t result = g_serialBefore.closeComm(handle);
    rec().linkEvent(Link::Serial, kClose);
    return result;
}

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
    if (data && size > 0) rec().sent(Link::Command, {data, static_cast<size_t>(size)});
    const int32_t result = g_commandBefore.sendComm(serial, data, size);
    if (result == HVVLX730_SEND_ERR) rec().linkEvent(Link::Command, kHangUp, {{"result", number(result)}});
    return result;
}

int32_t receiveCommand(uint32_t serial, uint8_t* buffer, int32_t capacity, int32_t timeoutSec)
{
    const int32_t result = g_commandBefore.recvComm(serial, buffer, capacity, timeoutSec);
    if (result > 0) rec().received(Link::Command, {buffer, static_cast<size_t>(std::min(result, capacity))});
    else if (result == HVVLX730_RECVDATA_ERR) rec().linkEvent(Link::Command, kHangUp, {{"result", number(result)}});
    return result;
}

int32_t closeCommand(uint32_t serial)
{
    const int32_t result = g_commandBefore.closeComm(serial);
    rec().linkEvent(Link::Command, kClose);
    return result;
}

} // namespace

LinkTap::LinkTap(SessionRecording& recording)
{
    g_recording.store(&recording);
    g_serialBefore = hv730UsbSerialApi();
    g_commandBefore = hvVLX730Api();
    auto& serial = hv730UsbSerialApi();
    serial.checkPort = checkPort;
    serial.openComm = openSerial;
    serial.writeComm = writeSerial;
    serial.readComm = readSerial;
    serial.closeComm = closeSerial;
    auto& command = hvVLX730Api();
    command.getSerial = getSerials;
    command.openUSBComm = openCommand;
    command.sendComm = sendCommand;
    command.recvComm = receiveCommand;
    command.closeComm = closeCommand;
}

LinkTap::~LinkTap()
{
    hv730UsbSerialApi() = g_serialBefore;
    hvVLX730Api() = g_commandBefore;
    g_recording.store(nullptr);
}

} // namespace vlxrec
