/*
 * Turns text, hex dumps and printf-style messages into records for the viewer's socket. LogHexDump
 * and LogLineF only build UTF-16 text; both hand it to LogLine, which adds the wall time, makes
 * the record and sends it. Each entry point tests the shared switch first, so with logging off no
 * text is built and the result is 1.
 */
#include "log/LogChannel.h"

#include "log/LogRecord.h"
#include "log/LogSocket.h"
#include "log/LogSwitch.h"
#include "platform/Clock.h"
#include "platform/Hex.h"
#include "platform/Text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

int32_t LogLine(const char16_t* text, int32_t length)
{
    if (g_bLogMonitorFound.load() == 0) return 1;
    const int64_t now = vlx::clock().wallSeconds();
    // A null text or a length below 1 gives a record with empty text, which is still sent.
    const size_t units = (text == nullptr || length <= 0) ? 0 : static_cast<size_t>(length);
    const auto record = vlxlog::makeLogRecord(now, std::u16string_view(text, units));
    return vlxlog::sendToViewer(vlxlog::socketPath(), record) ? 1 : 0;
}

int32_t LogHexDump(const uint8_t* data, int32_t count)
{
    if (g_bLogMonitorFound.load() == 0) return 1;
    const int32_t n = data == nullptr ? 0 : count;
    std::u16string line;
    int32_t inLine = 0;
    for (int32_t i = 0; i < n; ++i) {
        line.push_back(static_cast<char16_t>(vlx::hexDigit(data[i] >> 4)));
        line.push_back(static_cast<char16_t>(vlx::hexDigit(data[i])));
        line.push_back(u' ');
        // Sixteen bytes make 48 code units, below the 76 a record carries, so no dump line is cut.
        if (++inLine == 16) {
            LogLine(line.data(), static_cast<int32_t>(line.size()));
            line.clear();
            inLine = 0;
        }
    }
    // The remainder goes out even when empty: a multiple of 16 bytes ends with an empty record.
    return LogLine(line.data(), static_cast<int32_t>(line.size()));
}

int32_t LogLineF(const char* format, ...)
{
    if (g_bLogMonitorFound.load() == 0) return 1;
    va_list args;
    va_start(args, format);
    const std::u16string text = vlx::fromUtf8(vlx::vformatNarrow(format, args));
    va_end(args);
    return LogLine(text.data(), static_cast<int32_t>(text.size()));
}
