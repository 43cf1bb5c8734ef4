#include "app/Discovery.h"

#include "log/LogChannel.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/Text.h"
#include "platform/SerialText.h"
#include "platform/UnitLock.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr unsigned kVendorId = 0x2E4B;
constexpr unsigned kProductId = 0x0501;

std::optional<uint32_t>& wantedSerial()
{
    static std::optional<uint32_t> serial;
    return serial;
}

// Compares serial numbers as numbers so that "00012ab4" and "00012AB4" name one unit.
bool isWantedUnit(const std::string& identity)
{
    const auto& wanted = wantedSerial();
    if (!wanted) return true;
    const auto serial = vlx::parseHexSerial(identity);
    return serial && *serial == *wanted;
}
} // namespace

void SetDiscoverySerial(const std::string& serial)
{
    wantedSerial() = serial.empty() ? std::nullopt : vlx::parseHexSerial(serial);
}

std::optional<std::vector<uint16_t>> ListUnitPorts()
{
    const std::u16string deviceId = vlx::formatText(u"%04x-%04x", kVendorId, kProductId); // "2e4b-0501"
    std::array<uint8_t, 256> table{};
    const int32_t rtn = hv730UsbSerialApi().checkPort(deviceId.c_str(), table.data());
    if (rtn != 0) {
        LogLineF("Hv730UsbSerialEx_CheckPort Error(rtn=%d)", rtn);
        return std::nullopt;
    }
    LogLineF("Hv730UsbSerialEx_CheckPort Success");
    std::vector<uint16_t> ports;
    for (size_t k = 0; k < table.size(); ++k)
        if (table[k] != 0) ports.push_back(static_cast<uint16_t>(k + 1));
    return ports;
}

FoundUnit FindConnectedUnit()
{
    auto& api = hv730UsbSerialApi();
    const auto ports = ListUnitPorts();
    FoundUnit result;
    if (ports) {
        int found = 0;
        int busy = 0;
        int unusable = 0;
        int denied = 0;
        std::string firstUnusablePath;
        // A refusal about the one unit plugged in still names it, so that its record does.
        int listed = 0;
        std::string listedIdentity;
        for (const uint16_t port : *ports) {
            // The lock is taken before the port is opened, so a unit in another run's hands
            // is never touched, not even between two of that run's exchanges. Its identity
            // comes from the listing just made, which is what the opens follow.
            const std::string identity = vlx::unitLocks().identityOfPort(port);
            if (!isWantedUnit(identity)) continue;
            if (listed++ == 0) listedIdentity = identity;
            std::unique_ptr<vlx::HeldUnitLock> lock;
            vlx::UnitLockProblem problem;
            const auto locked =
                identity.empty() ? vlx::UnitLockResult::Failed : vlx::unitLocks().tryLock(identity, lock, &problem);
            if (locked == vlx::UnitLockResult::Unusable) {
                // A record holds 76 characters: the reason first, the path on a line of its own.
                LogLineF("Port %d: run lock cannot be used (%s)", port, problem.reason.c_str());
                LogLineF("Port %d: run lock %s", port, problem.path.c_str());
                if (unusable++ == 0) firstUnusablePath = problem.path;
                continue;
            }
            if (locked != vlx::UnitLockResult::Acquired) {
                if (locked == vlx::UnitLockResult::Busy) LogLineF("Port %d: unit in use by another run", port);
                else
                    LogLineF("Port %d: no run lock could be taken (%s)", port,
                             identity.empty() ? "USB device unknown" : problem.reason.c_str());
                ++busy;
                continue;
            }
            uint32_t handle = 0;
            // A port that another program holds fails to open and is not counted; one this
            // user may not open is told apart, so that the user learns why.
            const int32_t opened = api.openComm(port, 5120, 5120, 19200, &handle);
            if (opened == HV730_ERR_ACCESS) {
                LogLineF("Port %d: no access rights to its tty", port);
                if (denied++ == 0) result.deniedTty = "/dev/ttyACM" + std::to_string(port - 1);
            }
            if (opened == 0) {
                api.closeComm(handle);
                ++found;
                result.port = port;
                result.lock = std::move(lock);
                result.identity = identity;
                result.device = Hv730UsbSerialEx_ListedDevice(port);
            }
        }
        if (found == 0) {
            result.port = unusable > 0 ? Discovery::LockUnusable
                          : denied > 0 ? Discovery::NoAccess
                          : busy > 0   ? Discovery::UnitBusy
                                       : Discovery::NoUnit;
            if (unusable > 0) result.lockProblemPath = firstUnusablePath;
        }
        if (found >= 2) result.port = Discovery::SeveralUnits;
        if (result.port != Discovery::NoAccess) result.deniedTty.clear();
        if (found != 1) {
            result.lock.reset();
            result.identity.clear();
            result.device.reset();
        }
        if (found == 0 && listed == 1) result.identity = listedIdentity;
    }
    LogLineF("Connect_Port = %d", result.port);
    return result;
}
