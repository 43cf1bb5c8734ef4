/*
 * Defines the handle and port number that SerialPort works with.
 */
#include "transfer/UpdateStatus.h"

uint32_t g_hSerialComm = 0;
std::atomic<int32_t> g_nConnectPort{0};
