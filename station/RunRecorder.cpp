/*
 * Keeps the record of one run at a time and carries it into the history, holding in memory what
 * the history refuses. A run goes through begin and finish, or recordRefusal alone, and startNext
 * clears its state before another. The Locked helpers rely on their caller holding the mutex,
 * which is not recursive. A successful write of the current record also gives the kept ones
 * another try.
 */
#include "station/RunRecorder.h"

#include "station/WorkerWords.h"

// An open error is the current error from the start. m_error copies the member, since the
// parameter has been moved from by then; this needs m_openError declared first.
RunRecorder::RunRecorder(RunHistory* history, std::optional<std::string> openError)
    : m_history(history), m_openError(std::move(openError)), m_error(m_openError)
{
}

// One refusal does not stop the rest from being tried; those refused again keep their order, and
// m_keptWhy ends with the last one's text.
void RunRecorder::writeKeptLocked()
{
    std::vector<RunRecord> still;
    for (auto& r : m_kept) {
        std::string why;
        if (m_history->finishOrInsert(r, why)) continue;
        m_keptWhy = why;
        still.push_back(std::move(r));
    }
    m_kept = std::move(still);
}

void RunRecorder::begin(RunRecord record)
{
    std::lock_guard lock(m_mutex);
    m_record = std::move(record);
    m_record.outcome = outcomeName(WorkerOutcome::Running);
    m_open = true;
    m_written = false;
    m_beginPending = false;
    // The run is open even without a history, so finish still fills in the record that current()
    // returns.
    if (!m_history) return;
    std::string error;
    // The record's id is assigned before the write, so that the end can write the same record.
    if (m_record.id.empty()) m_record.id = newRecordId();
    if (m_history->begin(m_record, error)) {
        m_written = true;
        writeKeptLocked();
    } else {
        m_error = error;
        m_beginPending = true;
    }
}

namespace {

// A refusal's record says why it did not pass as any other does: its refusal is its reason.
void giveRefusalItsReason(RunRecord& r)
{
    if (!r.reason && r.refusal) r.reason = r.refusal;
}

} // namespace

void RunRecorder::finishLocked()
{
    m_open = false;
    giveRefusalItsReason(m_record);
    if (!m_history) return;
    std::string error;
    const bool wasPending = m_beginPending;
    const bool ok = wasPending ? m_history->finishOrInsert(m_record, error) : m_history->finish(m_record, error);
    if (ok) {
        m_written = true;
        m_beginPending = false;
        // The begin's error no longer holds once the whole record is in; only an open error
        // remains.
        if (wasPending) m_error = m_openError;
        writeKeptLocked();
        return;
    }
    m_error = error;
    // A finish that failed on a written begin leaves the row "running"; either way the
    // whole record is kept for the next write.
    m_beginPending = false;
    m_written = false;
    // Copied, not moved, because current() still returns this record after the run.
    m_kept.push_back(m_record);
    m_keptWhy = error;
}

void RunRecorder::recordRefusal(RunRecord record)
{
    std::lock_guard lock(m_mutex);
    m_record = std::move(record);
    m_open = false;
    m_written = false;
    m_beginPending = false;
    if (!m_history) return;
    if (m_record.id.empty()) m_record.id = newRecordId();
    if (m_record.outcome.empty()) m_record.outcome = outcomeName(WorkerOutcome::Refused);
    giveRefusalItsReason(m_record);
    std::string error;
    if (m_history->append(m_record, error)) {
        m_written = true;
        writeKeptLocked();
    } else {
        m_error = error;
        m_kept.push_back(m_record);
        m_keptWhy = error;
    }
}

void RunRecorder::writeKept()
{
    std::lock_guard lock(m_mutex);
    if (m_history && !m_kept.empty()) writeKeptLocked();
}

std::optional<std::string> RunRecorder::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool RunRecorder::beginPending() const
{
    std::lock_guard lock(m_mutex);
    return m_beginPending;
}

size_t RunRecorder::unwrittenCount() const
{
    std::lock_guard lock(m_mutex);
    // With two kept records and a pending begin this is 3. If that run's finish fails too, the
    // flag is cleared and the record joins m_kept, so it stays 3.
    return m_kept.size() + (m_beginPending ? 1 : 0);
}

std::string RunRecorder::unwrittenWhy() const
{
    std::lock_guard lock(m_mutex);
    return m_keptWhy;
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
    m_beginPending = false;
}

void RunRecorder::noteUnwritten(const std::string& why)
{
    std::lock_guard lock(m_mutex);
    if (m_history && !m_written && !m_error) m_error = why;
}
