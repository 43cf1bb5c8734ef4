#pragma once
// The diagnostic log: 296-byte records sent as datagrams to the LogMonitor viewer's socket.
// Logging is on for the whole process when a file named LogMonitor lies in the program's
// folder at start-up. A record that cannot be delivered is dropped; the caller never waits.
#include "log/LogRecord.h"
#include "log/LogSocket.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Sends one record with the first 76 code units of text. 1 when logging is off or the record
// was delivered whole, 0 otherwise.
int32_t LogLine(const char16_t* text, int32_t length);
// Sends the bytes as lines of "%02x " (16 bytes a line), then the rest (possibly empty).
// 1 when logging is off, otherwise the result of the last LogLine.
int32_t LogHexDump(const uint8_t* data, int32_t count);

// Start-up of the channel: switches logging on when the LogMonitor file exists in the
// program's folder, then sends "Start".
void LogStartUp();

// Formats a log text printf-style (UTF-8) and sends it with LogLine. Nothing is formatted
// while logging is off.
int32_t LogLineF(const char* format, ...) __attribute__((format(printf, 1, 2)));
