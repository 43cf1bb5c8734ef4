#pragma once
// USB command-channel library: the unit's command channel (interface 02), named by the
// unit's serial number. Linux implementation over libudev and termios.
#include "platform/UnitLock.h"
#include "platform/UsbIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>

// Error results, named as the executor names them.
enum : int32_t {
    HVVLX730_MEMORY_ERR = -10,
    HVVLX730_SERIALNUM_ERR = -12,   // serial not connected, or channel not open
    HVVLX730_SEARCH_ERR = -13,      // libudev could not enumerate devices
    HVVLX730_ARGUMENT_ERR = -16,
    HVVLX730_COMOPEN_ERR = -22,
    HVVLX730_SEND_ERR = -25,
    HVVLX730_RECVDATA_ERR = -26,
    HVVLX730_RECVSIZE_ERR = -27,    // the frame is larger than the buffer
    HVVLX730_TIMEOUT_ERR = -28,
};

// Without a scope (below) the first three see every unit; with one, only the scoped unit.
int32_t HvVLX730_GetConnectNum(uint8_t* buffer, int32_t size, uint16_t productId, int32_t flag);
int32_t HvVLX730_GetSerial(uint32_t* table, int32_t count, uint16_t productId, int32_t flag);
int32_t HvVLX730_OpenUSBComm(uint32_t serial);
int32_t HvVLX730_ClearCommBuf(uint32_t serial, int32_t selector);
int32_t HvVLX730_SendComm(uint32_t serial, const uint8_t* data, int32_t size);
// Returns the size of exactly one whole frame, or a negative error; timeout in seconds.
int32_t HvVLX730_RecvComm(uint32_t serial, uint8_t* buffer, int32_t capacity, int32_t timeoutSec);
int32_t HvVLX730_CloseComm(uint32_t serial);

// The functions the program calls go through this table, so that tests can put a fake
// channel in their place.
struct HvVLX730Api {
    int32_t (*getConnectNum)(uint8_t*, int32_t, uint16_t, int32_t);
    int32_t (*getSerial)(uint32_t*, int32_t, uint16_t, int32_t);
    int32_t (*openUSBComm)(uint32_t);
    int32_t (*clearCommBuf)(uint32_t, int32_t);
    int32_t (*sendComm)(uint32_t, const uint8_t*, int32_t);
    int32_t (*recvComm)(uint32_t, uint8_t*, int32_t, int32_t);
    int32_t (*closeComm)(uint32_t);
};
HvVLX730Api& hvVLX730Api();
const HvVLX730Api& hvVLX730RealApi();

namespace vlx {

// Scopes the command channel to one USB device, for the whole process: while a scope is set,
// HvVLX730_GetConnectNum, HvVLX730_GetSerial and HvVLX730_OpenUSBComm see only the command
// tty (interface 02) of that device, found as the USB-serial library finds a listed port's
// device (vendor, product and serial wherever it sits; of two devices with that serial, the
// one at the remembered path; a device without a serial only at its path). OpenUSBComm(serial)
// then opens that device's channel only when its serial attribute, read as hexadecimal, is
// `serial`. A run sets the scope to the unit it has locked, so that a settings check never
// talks to another device that reports the same serial number. nullopt lifts the scope.
void setCommandChannelUnit(std::optional<UsbIdentity> unit);
std::optional<UsbIdentity> commandChannelUnit();

// Sets the scope for its lifetime; the scope in force before comes back when it goes.
class CommandChannelScope {
public:
    explicit CommandChannelScope(std::optional<UsbIdentity> unit);
    ~CommandChannelScope();
    CommandChannelScope(const CommandChannelScope&) = delete;
    CommandChannelScope& operator=(const CommandChannelScope&) = delete;

private:
    std::optional<UsbIdentity> m_previous;
};

// Ties the scope to a run lock: the result holds `lock` and scopes the command channel to
// `unit` until it is destroyed, when the scope goes first and then the lock. nullptr when
// `lock` is (nothing is held, nothing is scoped).
std::unique_ptr<HeldUnitLock> scopeCommandChannelWhileHeld(std::unique_ptr<HeldUnitLock> lock,
                                                          std::optional<UsbIdentity> unit);

} // namespace vlx
