#pragma once
// USB-serial port library: the unit's USB-serial link (interface 00), reached as numbered
// ports. Linux implementation over libudev and termios. A port listed by the port check names
// the USB device listed under it (vendor, product, serial, device path), and every later open
// finds that device's interface-00 tty again: ttyACM numbers change when a device re-enumerates.
// A port never listed is /dev/ttyACM<n-1>.
#include "platform/UsbIdentity.h"

#include <cstdint>
#include <optional>

// Error results (all negative). Success is 0 unless a function says otherwise.
enum : int32_t {
    HV730_ERR_ARGUMENT = -1,   // null pointer, bad size, port outside 1..256
    HV730_ERR_UDEV = -2,       // libudev could not enumerate devices
    HV730_ERR_OPEN = -3,       // the tty does not exist or cannot be opened
    HV730_ERR_BUSY = -4,       // another program holds the port
    HV730_ERR_TERMIOS = -5,    // the port refused raw mode
    HV730_ERR_HANDLE = -6,     // unknown or closed handle
    HV730_ERR_WRITE = -7,      // the write failed, stalled for 2 s, or the unit went away
    HV730_ERR_READ = -8,       // the read failed: the unit went away (hang-up) or an I/O error
    HV730_ERR_TOO_MANY = -9,   // too many ports open at once
    HV730_ERR_ACCESS = -10,    // the tty exists, but this user may not open it
};

// deviceId: "vvvv-pppp" in hexadecimal (UTF-16). Fills table[k] != 0 for every ttyACM<k>
// that sits on interface 00 of a USB device with that vendor and product id, and remembers that
// device as port k+1.
int32_t Hv730UsbSerialEx_CheckPort(const char16_t* deviceId, uint8_t* table);
// Opens port (1..256) raw and exclusively; stores a handle (> 0) in *handle. A listed port whose
// device is not on USB now fails with HV730_ERR_OPEN and opens nothing.
int32_t Hv730UsbSerialEx_OpenComm(uint16_t port, int32_t inQueue, int32_t outQueue, int32_t baud,
                                  uint32_t* handle);
// kind 0 and 1: discard pending input and output.
int32_t Hv730UsbSerialEx_FlushComm(uint32_t handle, int32_t kind);
// Writes the whole frame; returns the byte count or a negative error.
int32_t Hv730UsbSerialEx_WriteComm(uint32_t handle, const uint8_t* data, int32_t size);
// Returns the bytes that have arrived, 0 when nothing has, or an error. Never half a frame:
// once a T-frame has begun it waits (up to 300 ms of silence) for the rest its header
// declares; bytes that do not start a frame are returned after 20 ms of quiet. The first
// read after a write waits up to 100 ms for the reply to begin; other reads do not wait.
// A frame longer than `size` is returned in pieces of `size`.
int32_t Hv730UsbSerialEx_ReadComm(uint32_t handle, uint8_t* buffer, int32_t size);
int32_t Hv730UsbSerialEx_CloseComm(uint32_t handle);

// The USB device the last port check listed under `port`: the device every open of that port
// reaches. nullopt for a port never listed (or outside 1..256). The run lock and the command
// channel's scope take the unit's identity from here, so that they name the very device the
// opens reach even when ttyACM numbers have moved since the listing.
std::optional<vlx::UsbIdentity> Hv730UsbSerialEx_ListedDevice(uint16_t port);

// The functions the program calls go through this table, so that tests can put a fault
// injector or a fake in front of the real library.
struct Hv730UsbSerialApi {
    int32_t (*checkPort)(const char16_t*, uint8_t*);
    int32_t (*openComm)(uint16_t, int32_t, int32_t, int32_t, uint32_t*);
    int32_t (*flushComm)(uint32_t, int32_t);
    int32_t (*writeComm)(uint32_t, const uint8_t*, int32_t);
    int32_t (*readComm)(uint32_t, uint8_t*, int32_t);
    int32_t (*closeComm)(uint32_t);
};
// The table in use (initially the real functions above).
Hv730UsbSerialApi& hv730UsbSerialApi();
// The real functions.
const Hv730UsbSerialApi& hv730UsbSerialRealApi();
