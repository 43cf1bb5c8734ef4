#pragma once
// The station window: a header with the package's identity and the history's target, the
// counters, a tile per slot, the day's runs and the operator's controls. Tiles come from the session (the
// slot board's copies); they are drawn at most five times a second, and the clocks move once
// a second only while a unit runs, so an idle window does nothing at all.
#include "ui/station/LotDialog.h"
#include "ui/station/StationSession.h"
#include "ui/station/TileWidget.h"
#include "ui/station/TodayRunsTable.h"

#include <QMainWindow>
#include <QTimer>

#include <map>
#include <optional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;

class StationWindow final : public QMainWindow {
    Q_OBJECT
public:
    StationWindow(StationSession& session, const StationOptions& opts, QWidget* parent = nullptr);

    // Shows the package in the header (after it was started).
    void showPackage(const StationPackage& package);
    // A line for the operator, newest at the bottom.
    void addNotice(const QString& text);

    // Writes the day's records (local midnight on) that the table of today's runs shows to
    // `path`, read afresh from the history; false with `error` set.
    bool exportToday(const QString& path, QString& error) const;

    // Closes without asking (the session has ended).
    void closeForGood();
    // SIGINT or SIGTERM from outside: passed on to the session, and the window closes once
    // the session has ended, whatever the operator asked before.
    void signalled(int signal);
    // True once the session ended on the operator's stop or cut and the window stays with
    // its final tiles and summary until it is closed.
    bool endedOpen() const { return m_endedOpen; }

    int passed() const { return m_counters.passed; }

    // The lot dialog over the window, wired to take its answer (takeLot) when it is accepted;
    // it deletes itself once closed. "New lot…" opens it; the program may run it at start.
    LotDialog* newLotDialog();
    // The lot, work order and operator of the units started from now on, as the session
    // takes them (StationCore::newLot): shown in the header, the header's counters and the
    // batch start again from this lot, and the operator's name is kept for the dialog to
    // offer next time. False, and nothing changes, for a text the lot rule refuses.
    bool takeLot(const LotLabels& labels);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void takeTile(const Tile& tile);
    void drawPending();
    void tickClocks();
    void showCounters(const StationCounters& counters);
    void showLot();
    void showSpool(int64_t waiting);
    void showReleaseHeld(const std::string& why);
    void showLog(int slot);
    void showRunLog(const RunRecord& record);
    void changePackage();
    void exportTodayAsked();
    void stopAfterRunning();
    void stopAsked();
    void sessionEnded();
    void alarm();
    TileWidget* tileWidget(int slot);
    bool anyBusy() const;
    void refreshControls();

    StationSession& m_session;
    const StationOptions m_opts;
    std::optional<StationPackage> m_package;
    QLabel* m_title;
    QLabel* m_digest;
    QLabel* m_signer;
    QLabel* m_release;
    QLabel* m_releaseHeld;
    QLabel* m_history;
    QLabel* m_lot;
    QLabel* m_counterLabel;
    QLabel* m_batch;
    QGridLayout* m_grid;
    QListWidget* m_notices;
    TodayRunsTable* m_today;
    QPushButton* m_stop;
    QPushButton* m_change;
    QPushButton* m_newLot;
    QPushButton* m_export;
    QCheckBox* m_sound;
    std::map<int, TileWidget*> m_tiles;
    std::map<int, Tile> m_pending;   // tiles come faster than they are drawn
    QTimer m_drawTimer;
    QTimer m_clockTimer;
    StationCounters m_counters;      // since the station started
    StationCounters m_lotStart;      // the counters when the lot was last set: the header counts from there
    int64_t m_spoolWaiting = -1;
    uint64_t m_startMs = 0;
    bool m_batchAnnounced = false;
    bool m_closing = false;          // the operator asked to close once the running units finish
    bool m_closeForGood = false;
    bool m_stayAtEnd = false;        // the operator stopped or cut the runs: the window stays once they end
    bool m_endedOpen = false;
};
