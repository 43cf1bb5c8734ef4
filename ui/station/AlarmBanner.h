#pragma once
// The banner across the top of the station window that a noisy line cannot miss: at each
// alarm (StationAlarm.h: a unit failed, a slot became suspect) it appears and flashes, red
// and amber in turn, each readable, with the slot, the unit's serial and why, and how many
// alarms wait. It stays until the operator acknowledges it (its button, or Space or Enter
// while it has the focus), which clears every alarm at once and stops the flashing. The
// phase of the flashing comes from the program's clock, so that a test moves it by hand;
// the banner's timer only asks for it while it is shown. Its properties (alarms, lit, text)
// carry what it shows, for tests and tools.
#include "station/StationAlarm.h"

#include <QFrame>
#include <QTimer>

#include <cstdint>

class QLabel;
class QPushButton;

class AlarmBanner final : public QFrame {
    Q_OBJECT
public:
    explicit AlarmBanner(QWidget* parent = nullptr);

    // Shows `alarm` as the latest one and counts it.
    void raiseAlarm(const StationAlarm& alarm);
    // Clears every alarm and hides the banner.
    void acknowledge();
    // Paints the phase of the flashing the clock is at now.
    void flash();

    int unacknowledged() const { return m_alarms; }
    // In the first colours of the flashing (red), rather than the second (amber).
    bool lit() const { return m_lit; }

    // Each colour lasts this long.
    static constexpr uint64_t kFlashMs = 500;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void paint();

    QLabel* m_text;
    QLabel* m_count;
    QPushButton* m_acknowledge;
    QTimer m_timer;
    int m_alarms = 0;
    uint64_t m_raisedMs = 0;
    bool m_lit = true;
};

// Why the alarm was raised, in the window's language: the failure as the slot's tile says it
// (the status code, how the run ended, the unit pulled out), or the suspect slot's count.
QString alarmReasonText(const StationAlarm& alarm);
