#pragma once
// One slot's tile, readable from two metres: the slot's name, the unit's serial, the version
// it gets, the phase with a progress bar and the time so far, and the result as a word and
// an icon on a colour (so that it reads without the colour too), and the slot's counts with
// a warning when it fails unit after unit. Its properties (state, word, serial, detail,
// takeOut, percent, passed, failed, suspect) carry what it shows, for tests and tools.
#include "station/SlotBoard.h"

#include <QFrame>

class QLabel;
class TileProgressBar;

class TileWidget final : public QFrame {
    Q_OBJECT
public:
    explicit TileWidget(int slot, QWidget* parent = nullptr);

    // Shows the tile; `toVersion` is the package's version.
    void show(const Tile& tile, const QString& toVersion);
    // Moves the time shown on for a running unit.
    void tick();
    const Tile& tile() const { return m_tile; }
    bool busy() const;

Q_SIGNALS:
    void clicked(int slot);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void paintState();

    Tile m_tile;
    QLabel* m_name;
    QLabel* m_icon;
    QLabel* m_word;
    QLabel* m_serial;
    QLabel* m_version;
    QLabel* m_phase;
    TileProgressBar* m_bar;
    QLabel* m_elapsed;
    QLabel* m_detail;
    QLabel* m_counts;
};

// The slot's name on its tile: "USB slot 3".
QString slotName(int slot);
// The word a tile shows for its state, translated: "waiting", "running", ..., "PASS", "FAIL",
// "refused".
QString tileWord(const Tile& tile);
