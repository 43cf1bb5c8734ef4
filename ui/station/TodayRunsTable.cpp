#include "ui/station/TodayRunsTable.h"

#include "ui/station/StationTexts.h"
#include "platform/Clock.h"
#include "station/RunFailure.h"
#include "station/RunHistory.h"
#include "station/WorkerWords.h"

#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using stationui::shown;
using stationui::txt;
using stationui::txtf;

// The local time a run started, as its row shows it; the stored text when it cannot be read.
QString localTime(const std::string& startedUtc)
{
    const QString text = QString::fromStdString(startedUtc);
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    return at.isValid() ? at.toLocalTime().toString(QStringLiteral("HH:mm:ss")) : text;
}

// The result in the window's words, the ones its tiles and counters use.
QString resultWord(const RunRecord& r)
{
    if (isFailedOutcome(r.outcome)) return txt("FAIL");
    switch (outcomeNamed(r.outcome).value_or(WorkerOutcome::NotStarted)) {
    case WorkerOutcome::Confirmed: return txt("PASS");
    case WorkerOutcome::Refused: return txt("refused");
    case WorkerOutcome::Running: return txt("running");
    case WorkerOutcome::Cancelled: return txt("cancelled");
    default: return shown(r.outcome);
    }
}

// The tiles' colours for a pass, a failure and a refusal; the others in the table's own.
QVariant resultColour(const RunRecord& r)
{
    if (r.outcome == outcomeName(WorkerOutcome::Confirmed)) return QColor(0x2E, 0x7D, 0x32);
    if (r.outcome == outcomeName(WorkerOutcome::Refused)) return QColor(0x6D, 0x4C, 0x41);
    if (isFailedOutcome(r.outcome)) return QColor(0xC6, 0x28, 0x28);
    return {};
}

} // namespace

std::string startOfTodayUtc()
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(vlx::clock().wallMs());
    const QDateTime midnight(now.date(), QTime(0, 0));
    return midnight.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")).toStdString();
}

std::optional<std::vector<RunRecord>> readTodaysRecords(const std::string& historyPath, std::string& error)
{
    // A connection of its own: the supervisor's thread writes through the session's.
    bool missing = false;
    const auto history = RunHistory::openExisting(historyPath, missing, error);
    if (!history) return std::nullopt;
    return history->list("", startOfTodayUtc(), error);
}

bool isFailureRow(const RunRecord& r)
{
    return isFailedOutcome(r.outcome) || r.outcome == outcomeName(WorkerOutcome::Refused);
}

std::string failureReason(const RunRecord& r)
{
    if (r.reason) return *r.reason;
    // Records written before runs kept their reason.
    if (r.outcome == outcomeName(WorkerOutcome::Refused)) return r.refusal.value_or("");
    return isFailedOutcome(r.outcome) ? r.outcome : std::string();
}

int TodayRunsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int TodayRunsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TodayRunsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RunRecord& r = recordAt(index.row());
    if (role == Qt::ForegroundRole && index.column() == Result) return resultColour(r);
    // The reason's code and particulars, as the records and the CSV keep them.
    if (role == Qt::ToolTipRole && index.column() == Reason)
        return shown(failureReason(r) + (r.detail ? " " + *r.detail : std::string()));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
    case Time: return localTime(r.startedUtc);
    case Slot: return r.slot ? QVariant(*r.slot) : QVariant(QString());
    case Serial: return shown(r.serial);
    case Result: return resultWord(r);
    case Reason: {
        const std::string reason = failureReason(r);
        // The operator's words for it, in the window's language.
        return reason.empty() ? QString() : shown(runReasonText(reason, r.detail.value_or("")));
    }
    case Lot: return shown(r.lot.value_or(""));
    default: return {};
    }
}

QVariant TodayRunsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case Time: return txt("Time");
    case Slot: return txt("Slot");
    case Serial: return txt("Serial");
    case Result: return txt("Result");
    case Reason: return txt("Reason");
    case Lot: return txt("Lot");
    default: return {};
    }
}

std::vector<size_t> TodayRunsModel::rowsFor(const std::vector<RunRecord>& records) const
{
    std::vector<size_t> rows;
    for (size_t i = records.size(); i-- > 0;)
        if (!m_failuresOnly || isFailureRow(records[i])) rows.push_back(i);
    return rows;
}

void TodayRunsModel::setRecords(std::vector<RunRecord> records)
{
    show(std::move(records));
}

void TodayRunsModel::setFailuresOnly(bool on)
{
    if (on == m_failuresOnly) return;
    m_failuresOnly = on;
    beginResetModel();
    m_rows = rowsFor(m_records);
    endResetModel();
}

// The usual read after a finished run: the rows of before are still there, in the same order
// below the newer ones, some of them finished since. Those rows stay where they are (the
// operator's selection and scrolling with them) and the newer ones are inserted on top;
// anything else lays the table out again.
void TodayRunsModel::show(std::vector<RunRecord> records)
{
    std::vector<size_t> rows = rowsFor(records);
    const bool grows = rows.size() >= m_rows.size();
    const size_t added = grows ? rows.size() - m_rows.size() : 0;
    bool sameBelow = grows;
    int firstChanged = -1, lastChanged = -1;
    for (size_t i = 0; sameBelow && i < m_rows.size(); ++i) {
        const RunRecord& before = m_records[m_rows[i]];
        const RunRecord& now = records[rows[added + i]];
        sameBelow = before.id == now.id;
        if (sameBelow && !(before == now)) {
            if (firstChanged < 0) firstChanged = static_cast<int>(i + added);
            lastChanged = static_cast<int>(i + added);
        }
    }
    if (!sameBelow) {
        beginResetModel();
        m_records = std::move(records);
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    if (added > 0) beginInsertRows({}, 0, static_cast<int>(added) - 1);
    m_records = std::move(records);
    m_rows = std::move(rows);
    if (added > 0) endInsertRows();
    if (firstChanged >= 0) Q_EMIT dataChanged(index(firstChanged, 0), index(lastChanged, ColumnCount - 1));
}

std::vector<RunRecord> TodayRunsModel::shownRecords() const
{
    std::vector<RunRecord> shown;
    shown.reserve(m_rows.size());
    for (auto it = m_rows.rbegin(); it != m_rows.rend(); ++it) shown.push_back(m_records[*it]);
    return shown;
}

TodayRunsTable::TodayRunsTable(std::string historyPath, QWidget* parent)
    : QWidget(parent), m_historyPath(std::move(historyPath)), m_model(new TodayRunsModel(this))
{
    setObjectName(QStringLiteral("todayRuns"));
    m_pool.setMaxThreadCount(1);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(txt("Today's runs"), this);
    title->setTextFormat(Qt::PlainText);
    m_failuresOnly = new QCheckBox(txt("Failures only"), this);
    m_failuresOnly->setObjectName(QStringLiteral("failuresOnly"));
    top->addWidget(title, 1);
    top->addWidget(m_failuresOnly);
    column->addLayout(top);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("todayRunsProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setVisible(m_historyPath.empty());
    m_problem->setText(txt("No history is recorded."));
    column->addWidget(m_problem);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("todayRunsView"));
    m_view->setModel(m_model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setAlternatingRowColors(true);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    column->addWidget(m_view, 1);

    connect(m_failuresOnly, &QCheckBox::toggled, m_model, &TodayRunsModel::setFailuresOnly);
    connect(m_view, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { Q_EMIT runOpened(m_model->recordAt(index.row())); });
    reload();
}

TodayRunsTable::~TodayRunsTable()
{
    m_pool.waitForDone();
}

void TodayRunsTable::reload()
{
    if (m_historyPath.empty()) return;
    if (m_reading) {
        m_again = true;
        return;
    }
    read();
}

void TodayRunsTable::read()
{
    m_reading = true;
    const uint64_t generation = ++m_generation;
    m_pool.start([this, generation, path = m_historyPath] {
        std::string error;
        auto records = readTodaysRecords(path, error);
        // The pool is joined before the table goes, and a call posted to a table that has
        // gone is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, generation, records = std::move(records), why = QString::fromStdString(error)]() mutable {
                m_reading = false;
                take(generation, std::move(records), why);
                if (m_again) {
                    m_again = false;
                    read();
                }
            },
            Qt::QueuedConnection);
    });
}

bool TodayRunsTable::reloadNow(QString& error)
{
    if (m_historyPath.empty()) {
        error = txt("No history is recorded.");
        return false;
    }
    std::string why;
    auto records = readTodaysRecords(m_historyPath, why);
    error = QString::fromStdString(why);
    const bool read = records.has_value();
    take(++m_generation, std::move(records), error);
    return read;
}

void TodayRunsTable::take(uint64_t generation, std::optional<std::vector<RunRecord>> records, const QString& error)
{
    if (generation < m_shownGeneration) return;
    m_shownGeneration = generation;
    m_problem->setVisible(!records);
    if (!records) {
        m_problem->setText(txtf("Today's runs cannot be read: %s", error));
        return;
    }
    m_model->setRecords(std::move(*records));
}
