#pragma once
// A tile's progress bar, drawn in colours of its own rather than the style's and the
// tile's: a light groove, a dark fill, and the percentage centred over both in black where
// it lies on the groove and in white where the fill has reached it. So every glyph keeps its
// contrast at any fill, on a tile of any colour, whatever the style or the screen's density.
#include <QProgressBar>

class TileProgressBar final : public QProgressBar {
    Q_OBJECT
public:
    explicit TileProgressBar(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
