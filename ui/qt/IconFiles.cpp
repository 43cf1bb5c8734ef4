#include "ui/qt/IconFiles.h"

#include <QPixmap>

QIcon LoadIconFiles(const QString& folder)
{
    // Pixmaps are decoded at once: the folder may be a resource file that goes away later.
    QIcon icon;
    for (const auto* name : {"icon.png", "icon@2x.png"}) {
        QPixmap pixmap;
        if (pixmap.load(folder + u'/' + QLatin1String(name))) icon.addPixmap(pixmap);
    }
    return icon;
}
