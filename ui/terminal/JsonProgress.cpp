#include "ui/terminal/JsonProgress.h"

#include "platform/Clock.h"

namespace {
// Milliseconds from `from` to `to`; nothing when the phase was not reached.
std::optional<int64_t> span(uint64_t from, uint64_t to)
{
    if (from == 0 || to < from) return std::nullopt;
    return static_cast<int64_t>(to - from);
}

WorkerEvent eventOf(WorkerEventKind kind)
{
    WorkerEvent e;
    e.kind = kind;
    return e;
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

void JsonProgress::emit(WorkerEvent event)
{
    event.timeMs = vlx::clock().wallMs();
    {
        std::lock_guard lock(m_mutex);
        event.serial = m_serial;
        event.slot = m_slot;
    }
    m_out.write(writeWorkerEvent(event) + "\n");
}

void JsonProgress::onDiscovery(int32_t port)
{
    WorkerEvent e = eventOf(WorkerEventKind::Discovery);
    e.port = port;
    {
        std::lock_guard lock(m_mutex);
        e.record = m_record;
    }
    emit(std::move(e));
}

void JsonProgress::onWaitExchange(int32_t result)
{
    {
        // The transfer follows at once; its rate is measured from here.
        std::lock_guard lock(m_mutex);
        m_transferStartMs = vlx::clock().tickMs();
        m_restartStartMs = m_readBackStartMs = m_readBackEndMs = 0;
    }
    WorkerEvent e = eventOf(WorkerEventKind::Wait);
    e.result = result;
    emit(std::move(e));
}

void JsonProgress::onBlock(int32_t index, int32_t count, int64_t bytes)
{
    uint64_t start = 0;
    {
        std::lock_guard lock(m_mutex);
        start = m_transferStartMs;
    }
    const uint64_t elapsedMs = vlx::clock().tickMs() - start;
    WorkerEvent e = eventOf(WorkerEventKind::Block);
    e.index = index;
    e.count = count;
    e.bytes = bytes;
    e.rate = elapsedMs > 0 ? static_cast<int64_t>(static_cast<double>(bytes) * 1000.0 / static_cast<double>(elapsedMs))
                           : 0;
    emit(std::move(e));
}

void JsonProgress::onRestart(int32_t result)
{
    {
        std::lock_guard lock(m_mutex);
        m_restartStartMs = vlx::clock().tickMs();
    }
    WorkerEvent e = eventOf(WorkerEventKind::Restart);
    e.result = result;
    emit(std::move(e));
}

void JsonProgress::onReadBackTry(int32_t attempt, bool accepted)
{
    {
        // A try is reported when it ends; the restart wait ends when the first try begins,
        // which is about when the first one ends (a try waits 0.5 s).
        std::lock_guard lock(m_mutex);
        const uint64_t now = vlx::clock().tickMs();
        if (m_readBackStartMs == 0) m_readBackStartMs = now;
        m_readBackEndMs = now;
    }
    WorkerEvent e = eventOf(WorkerEventKind::ReadBack);
    e.attempt = attempt;
    e.accepted = accepted;
    emit(std::move(e));
}

void JsonProgress::onImage(int64_t size, const std::string& sha256)
{
    WorkerEvent e = eventOf(WorkerEventKind::Image);
    e.size = size;
    e.sha256 = sha256;
    emit(std::move(e));
}

void JsonProgress::onResult(int32_t exitStatus, WorkerOutcome outcome, const std::string& serial,
                            std::optional<int32_t> status)
{
    WorkerEvent e = eventOf(WorkerEventKind::Result);
    e.status = status;
    e.exitStatus = exitStatus;
    e.outcome = outcome;
    {
        std::lock_guard lock(m_mutex);
        if (!serial.empty()) m_serial = serial;
        const uint64_t now = vlx::clock().tickMs();
        // Transfer: wait request to restart request; restart: restart request to the first
        // read-back; read-back: to the last try; check: from there to the result (the
        // settings check and the questions asked on the way).
        e.phases.transferMs = span(m_transferStartMs, m_restartStartMs);
        e.phases.restartMs = span(m_restartStartMs, m_readBackStartMs);
        e.phases.readBackMs = span(m_readBackStartMs, m_readBackEndMs);
        e.phases.checkMs = span(m_readBackEndMs, now);
        m_transferStartMs = m_restartStartMs = m_readBackStartMs = m_readBackEndMs = 0;
    }
    emit(std::move(e));
}

void JsonProgress::onStationWaiting()
{
    emit(eventOf(WorkerEventKind::StationWaiting));
}

void JsonProgress::onStationSkipped(const std::string& why)
{
    WorkerEvent e = eventOf(WorkerEventKind::StationRefused);
    e.reason = why;
    emit(std::move(e));
}
