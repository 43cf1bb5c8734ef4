// Build tool: paints the application icon (a chip receiving a download arrow) as PNG files.
//   vlx-paint-icon <folder> [accent-colour]
// writes icon.png (32×32, 256 colours) and icon@2x.png (64×64) into the folder.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

QImage paintIcon(int size, const QColor& accent)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0); // drawn on a 32-unit grid

    // Background tile.
    QLinearGradient bg(0, 0, 0, 32);
    bg.setColorAt(0, accent.lighter(130));
    bg.setColorAt(1, accent.darker(140));
    p.setPen(QPen(accent.darker(200), 1));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5);

    // The unit's chip with its pins.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE8, 0xEC, 0xF0));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(QRectF(9.5 + i * 4, 14, 1.6, 3));
        p.drawRect(QRectF(9.5 + i * 4, 26, 1.6, 3));
    }
    p.setBrush(QColor(0x26, 0x2B, 0x33));
    p.setPen(QPen(QColor(0xE8, 0xEC, 0xF0), 1));
    p.drawRoundedRect(QRectF(7.5, 16.5, 17, 10), 1.5, 1.5);

    // The arrow bringing the new firmware down into the chip.
    QPainterPath arrow;
    arrow.moveTo(13.5, 4);
    arrow.lineTo(18.5, 4);
    arrow.lineTo(18.5, 10);
    arrow.lineTo(22.5, 10);
    arrow.lineTo(16, 17);
    arrow.lineTo(9.5, 10);
    arrow.lineTo(13.5, 10);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x7A, 0x3A, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xB0, 0x20));
    p.drawPath(arrow);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: vlx-paint-icon <folder> [accent-colour]\n", stderr);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QColor accent(argc > 2 ? QString::fromLatin1(argv[2]) : QStringLiteral("#1F5FA8"));
    if (!accent.isValid()) {
        std::fputs("vlx-paint-icon: invalid colour\n", stderr);
        return 2;
    }
    // The small icon keeps the 256-colour palette of the classic icon resource.
    const QImage small = paintIcon(32, accent).convertToFormat(QImage::Format_Indexed8);
    const QImage large = paintIcon(64, accent);
    if (!small.save(folder + QStringLiteral("/icon.png")) || !large.save(folder + QStringLiteral("/icon@2x.png"))) {
        std::fputs("vlx-paint-icon: cannot write the icon files\n", stderr);
        return 1;
    }
    return 0;
}
