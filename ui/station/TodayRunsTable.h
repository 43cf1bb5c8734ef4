#pragma once
// The day's runs under the tiles: one row per record of the local history since local
// midnight, newest first, with "Failures only" to keep the runs that did not pass. The rows
// are read from the history itself, not built from the station's events, so that runs that
// another program wrote to the same file are shown too, and a record is shown as the file
// holds it. Reads happen on a thread of the table's own with a connection of their own: the
// window's thread only swaps the rows in. A read asked for while one runs is made once that
// one is done, so a burst of finished runs costs at most two reads.
#include "station/RunRecord.h"

#include <QAbstractTableModel>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QTableView;

// The start of today in the local time zone, as the history's --since takes it (UTC).
std::string startOfTodayUtc();

// The history's records since local midnight, oldest first; nothing with `error` set when the
// file cannot be read. A history that does not exist yet holds no record.
std::optional<std::vector<RunRecord>> readTodaysRecords(const std::string& historyPath, std::string& error);

// A run that did not pass and that the line has to look at: a failed unit or a refusal.
bool isFailureRow(const RunRecord& r);

// Why a run did not pass, as its row shows it: the record's reason; for a record without
// one, the refusal's code or how the failed run ended; empty for the others.
std::string failureReason(const RunRecord& r);

// The rows: the records shown, newest first. Each row's record is kept whole, for the export.
class TodayRunsModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Time, Slot, Serial, Result, Reason, Lot, ColumnCount };

    explicit TodayRunsModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The history's records, oldest first, as read.
    void setRecords(std::vector<RunRecord> records);
    void setFailuresOnly(bool on);
    bool failuresOnly() const { return m_failuresOnly; }
    // The records of the rows, oldest first, as the history lists them.
    std::vector<RunRecord> shownRecords() const;
    const RunRecord& recordAt(int row) const { return m_records[m_rows[row]]; }

private:
    std::vector<size_t> rowsFor(const std::vector<RunRecord>& records) const;
    void show(std::vector<RunRecord> records);

    std::vector<RunRecord> m_records;   // oldest first
    std::vector<size_t> m_rows;         // indices into m_records, newest first
    bool m_failuresOnly = false;
};

class TodayRunsTable final : public QWidget {
    Q_OBJECT
public:
    // `historyPath` empty: no history is recorded, and the table says so.
    explicit TodayRunsTable(std::string historyPath, QWidget* parent = nullptr);
    ~TodayRunsTable() override;

    // Reads the history again on the table's thread; the rows change once it is read.
    void reload();
    // Reads the history on the caller's thread and shows it at once; false with `error` set.
    bool reloadNow(QString& error);
    // Whether a read is under way or waiting.
    bool reading() const { return m_reading; }

    // The records the table shows, oldest first.
    std::vector<RunRecord> shownRecords() const { return m_model->shownRecords(); }
    TodayRunsModel& model() { return *m_model; }

Q_SIGNALS:
    // A row was double-clicked.
    void runOpened(const RunRecord& record);

private:
    void read();
    void take(uint64_t generation, std::optional<std::vector<RunRecord>> records, const QString& error);

    const std::string m_historyPath;
    TodayRunsModel* m_model;
    QTableView* m_view;
    QCheckBox* m_failuresOnly;
    QLabel* m_problem;
    bool m_reading = false;
    bool m_again = false;       // a read was asked for while one ran
    uint64_t m_generation = 0;  // counts reads; an older read's rows never replace a newer one's
    uint64_t m_shownGeneration = 0;
    QThreadPool m_pool;         // last: its threads are joined before the rest goes
};
