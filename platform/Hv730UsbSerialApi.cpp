/*
 * Hands out one changeable table of the port functions, copied on first use from a constant one
 * that can restore it.
 */
#include "platform/Hv730UsbSerialEx.h"

namespace {

const Hv730UsbSerialApi kRealApi{
    Hv730UsbSerialEx_CheckPort, Hv730UsbSerialEx_OpenComm,  Hv730UsbSerialEx_FlushComm,
    Hv730UsbSerialEx_WriteComm, Hv730UsbSerialEx_ReadComm, Hv730UsbSerialEx_CloseComm,
};

} // namespace

Hv730UsbSerialApi& hv730UsbSerialApi()
{
    static Hv730UsbSerialApi api = kRealApi;
    return api;
}

const Hv730UsbSerialApi& hv730UsbSerialRealApi() { return kRealApi; }
