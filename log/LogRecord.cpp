/*
 * Packs a time and a text into the record's bytes and unpacks a received one through the same
 * layout fields, so both directions agree on the offsets.
 */
#include "log/LogRecord.h"

namespace vlxlog {

LogRecord makeLogRecord(int64_t time, std::u16string_view text)
{
    // The zeros matter: text fields write only the units they have, and reading stops at the first
    // zero.
    LogRecord record{};
    LogRecordLayout::Time::write(record, time);
    LogRecordLayout::Source::write(record, kSourceName);
    LogRecordLayout::Text::write(record, text.substr(0, kMaxTextUnits));
    return record;
}

std::optional<LogRecordFields> readLogRecord(std::span<const uint8_t> datagram)
{
    if (datagram.size() != kRecordSize) return std::nullopt;
    LogRecordFields fields;
    fields.time = LogRecordLayout::Time::read(datagram);
    fields.source = LogRecordLayout::Source::read(datagram);
    fields.text = LogRecordLayout::Text::read(datagram);
    return fields;
}

} // namespace vlxlog
