#include "app/Discovery.h"

#include "log/LogChannel.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/Text.h"

#include <array>

namespace {
constexpr unsigned kVendorId = 0x2E4B;
constexpr unsigned kProductId = 0x0501;
constexpr size_t kDeviceIdChars = 16;
} // namespace

int32_t FindConnectedUnitPort()
{
    // "%04x-%04x" into a buffer of 16 characters: the nine characters "2e4b-0501".
    std::u16string deviceId = vlx::formatText(u"%04x-%04x", kVendorId, kProductId);
    if (deviceId.size() >= kDeviceIdChars) deviceId.resize(kDeviceIdChars - 1);
    std::array<uint8_t, 256> ports{};

    auto& api = hv730UsbSerialApi();
    const int32_t rtn = api.checkPort(deviceId.c_str(), ports.data());
    int32_t result = -1;
    if (rtn != 0) {
        LogLineF("Hv730UsbSerialEx_CheckPort Error(rtn=%d)", rtn);
    } else {
        LogLineF("Hv730UsbSerialEx_CheckPort Success");
        int found = 0;
        int32_t port = 0;
        for (int k = 0; k < 256; ++k) {
            if (ports[static_cast<size_t>(k)] == 0) continue;
            uint32_t handle = 0;
            // A port that another program holds fails to open and is not counted.
            if (api.openComm(static_cast<uint16_t>(k + 1), 5120, 5120, 19200, &handle) == 0) {
                api.closeComm(handle);
                ++found;
                port = k + 1;
            }
        }
        result = found == 0 ? -1 : found == 1 ? port : -2;
    }
    LogLineF("Connect_Port = %d", result);
    return result;
}
