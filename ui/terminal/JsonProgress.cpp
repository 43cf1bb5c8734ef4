/*
 * Turns the callbacks of a run into JSON lines. Each handler collects its own fields and hands
 * them to emit, which adds what all events share and writes the line. On the way the handlers note
 * the ticks at which phases begin, and onResult turns these into durations and clears them for the
 * next run. Event times come from the wall clock, durations from the tick clock.
 */
#include "ui/terminal/JsonProgress.h"

#include "platform/Clock.h"
#include "platform/SerialText.h"

namespace {
picojson::value number(int64_t n)
{
    return picojson::value(static_cast<double>(n));
}

// Milliseconds from `from` to `to`; null when the phase was not reached.
picojson::value span(uint64_t from, uint64_t to)
{
    // The second test also covers a phase that began but never ended: its end is still 0 and so
    // lies before the start.
    if (from == 0 || to < from) return picojson::value();
    return number(static_cast<int64_t>(to - from));
}
} // namespace

void JsonProgress::setUnit(const std::string& serial)
{
    std::lock_guard lock(m_mutex);
    m_serial = serial;
}

void JsonProgress::setRecord(const std::optional<std::string>& recordId)
{
    std::lock_guard lock(m_mutex);
    m_record = recordId;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller must release its own lock
// first. That is why the handlers lock in an inner block. The write happens after the lock is
// released, so a slow reader does not hold up the other methods.
void JsonProgress::emit(const std::string& name, picojson::object fields)
{
    fields["event"] = picojson::value(name);
    fields["time_ms"] = number(vlx::clock().wallMs());
    {
        std::lock_guard lock(m_mutex);
        fields["serial"] = m_serial.empty() ? picojson::value() : picojson::value(m_serial);
        const auto hex = m_serial.empty() ? std::nullopt : vlx::serialHexOf(m_serial);
        fields["serial_hex"] = hex ? picojson::value(*hex) : picojson::value();
        if (m_slot > 0) fields["slot"] = number(m_slot);
    }
    m_out.write(picojson::value(std::move(fields)).serialize() + "\n");
}

void JsonProgress::onDiscovery(int32_t port)
{
    picojson::object o;
    o["port"] = number(port);
    {
        std::lock_guard lock(m_mutex);
        // The record is named only with a positive port; it is null there when no record id was
        // set.
        if (port > 0) o["record"] = m_record ? picojson::value(*m_record) : picojson::value();
    }
    emit("discovery", std::move(o));
}

void JsonProgress::onWaitExchange(int32_t result)
{
    {
        // The transfer follows at once; its rate is measured from here.
        std::lock_guard lock(m_mutex);
        m_transferStartMs = vlx::clock().tickMs();
        // Clears what an earlier run may have left, so its ticks cannot enter this run's
        // durations.
        m_restartStartMs = m_readBackStartMs = m_readBackEndMs = 0;
    }
    picojson::object o;
    o["result"] = number(result);
    emit("wait", std::move(o));
}

void JsonProgress::onBlock(int32_t index, int32_t count, int64_t bytes)
{
    uint64_t start = 0;
    {
        std::lock_guard lock(m_mutex);
        start = m_transferStartMs;
    }
    const uint64_t elapsedMs = vlx::clock().tickMs() - start;
    picojson::object o;
    o["index"] = number(index);
    o["count"] = number(count);
    o["bytes"] = number(bytes);
    // Average bytes per second since the transfer began: 17600 bytes after 500 ms give 35200. In
    // the first millisecond the rate is 0, which avoids a division by zero.
    o["rate"] = number(elapsedMs > 0 ? static_cast<int64_t>(static_cast<double>(bytes) * 1000.0 /
                                                             static_cast<double>(elapsedMs))
                                     : 0);
    emit("block", std::move(o));
}

void JsonProgress::onRestart(int32_t result)
{
    {
        std::lock_guard lock(m_mutex);
        m_restartStartMs = vlx::clock().tickMs();
    }
    picojson::object o;
    o["result"] = number(result);
    emit("restart", std::move(o));
}

void JsonProgress::onReadBackTry(int32_t attempt, bool accepted)
{
    {
        // A try is reported when it ends; the restart wait ends when the first try begins,
        // which is about when the first one ends (a try waits 0.5 s).
        std::lock_guard lock(m_mutex);
        const uint64_t now = vlx::clock().tickMs();
        // Only the first try sets the start, while each try moves the end. A single try therefore
        // gives a read-back time of 0.
        if (m_readBackStartMs == 0) m_readBackStartMs = now;
        m_readBackEndMs = now;
    }
    picojson::object o;
    o["try"] = number(attempt);
    o["accepted"] = picojson::value(accepted);
    emit("read-back", std::move(o));
}

void JsonProgress::onImage(int64_t size, const std::string& sha256)
{
    picojson::object o;
    o["size"] = number(size);
    o["sha256"] = picojson::value(sha256);
    emit("image", std::move(o));
}

void JsonProgress::onResult(int32_t exitStatus, const std::string& outcome, const std::string& serial,
                            std::optional<int32_t> status)
{
    picojson::object o;
    o["status"] = status ? number(*status) : picojson::value();
    o["exit"] = number(exitStatus);
    o["outcome"] = picojson::value(outcome);
    picojson::object phases;
    {
        std::lock_guard lock(m_mutex);
        // An empty serial keeps the one already known, so the result still names its unit.
        if (!serial.empty()) m_serial = serial;
        const uint64_t now = vlx::clock().tickMs();
        // Transfer: wait request to restart request; restart: restart request to the first
        // read-back; read-back: to the last try; check: from there to the result (the
        // settings check and the questions asked on the way).
        phases["transfer_ms"] = span(m_transferStartMs, m_restartStartMs);
        phases["restart_ms"] = span(m_restartStartMs, m_readBackStartMs);
        phases["read_back_ms"] = span(m_readBackStartMs, m_readBackEndMs);
        phases["check_ms"] = span(m_readBackEndMs, now);
        m_transferStartMs = m_restartStartMs = m_readBackStartMs = m_readBackEndMs = 0;
    }
    o["phases"] = picojson::value(std::move(phases));
    emit("result", std::move(o));
}

void JsonProgress::onStationWaiting()
{
    emit("station-waiting");
}

void JsonProgress::onStationSkipped(const std::string& why)
{
    picojson::object o;
    o["reason"] = picojson::value(why);
    emit("station-refused", std::move(o));
}
