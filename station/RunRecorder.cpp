/*
 * Keeps one run record and its flags behind a mutex and passes each step on to a history store
 * that may be absent. A press calls startNext(), then either begin() and later finish(), whose
 * callback fills the record under the lock before finishLocked() stores it, or recordRefusal()
 * alone. m_open tells whether a finish has anything to complete; m_written tells whether the store
 * accepted the record.
 */
#include "station/RunRecorder.h"

RunRecorder::RunRecorder(RunHistory* history, std::optional<std::string> openError)
    : m_history(history), m_openError(std::move(openError)), m_error(m_openError)
{
}

void RunRecorder::begin(RunRecord record)
{
    std::lock_guard lock(m_mutex);
    m_record = std::move(record);
    m_record.outcome = "running";
    m_open = true;
    m_written = false;
    if (!m_history) return;
    std::string error;
    if (m_history->begin(m_record, error)) {
        m_written = true;
    } else {
        m_error = error;
        m_open = false;   // nothing to complete: the record was never written
    }
}

// The caller holds m_mutex, so this must not lock it again. Clearing m_open before the write makes
// a second finish() return early, even when this write fails.
void RunRecorder::finishLocked()
{
    m_open = false;
    if (!m_history) return;
    std::string error;
    if (!m_history->finish(m_record, error)) m_error = error;
}

void RunRecorder::recordRefusal(RunRecord record)
{
    std::lock_guard lock(m_mutex);
    m_record = std::move(record);
    m_open = false;
    m_written = false;
    if (!m_history) return;
    std::string error;
    if (m_history->append(m_record, error)) m_written = true;
    else m_error = error;
}

std::optional<std::string> RunRecorder::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

RunRecord RunRecorder::current() const
{
    std::lock_guard lock(m_mutex);
    return m_record;
}

bool RunRecorder::open() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::optional<std::string> RunRecorder::writtenId() const
{
    std::lock_guard lock(m_mutex);
    if (!m_written) return std::nullopt;
    return m_record.id;
}

void RunRecorder::startNext()
{
    std::lock_guard lock(m_mutex);
    m_error = m_openError;
    m_open = false;
    m_written = false;
}

void RunRecorder::noteUnwritten(const std::string& why)
{
    std::lock_guard lock(m_mutex);
    // The first error stays, as it is nearer the cause than `why`.
    if (m_history && !m_written && !m_error) m_error = why;
}
