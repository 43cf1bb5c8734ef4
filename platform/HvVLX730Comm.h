#pragma once
// USB command-channel library: the unit's command channel (interface 02), named by the
// unit's serial number. Linux implementation over libudev and termios.
#include <cstdint>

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
