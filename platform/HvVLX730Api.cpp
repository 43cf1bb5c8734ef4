/*
 * Gives callers a shared, replaceable table of command-channel functions, while the constant
 * original stays available for forwarding or restoring.
 */
#include "platform/HvVLX730Comm.h"

namespace {

const HvVLX730Api kRealApi{
    HvVLX730_GetConnectNum, HvVLX730_GetSerial, HvVLX730_OpenUSBComm, HvVLX730_ClearCommBuf,
    HvVLX730_SendComm,      HvVLX730_RecvComm,  HvVLX730_CloseComm,
};

} // namespace

HvVLX730Api& hvVLX730Api()
{
    static HvVLX730Api api = kRealApi;
    return api;
}

const HvVLX730Api& hvVLX730RealApi() { return kRealApi; }
