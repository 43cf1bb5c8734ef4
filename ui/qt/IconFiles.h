#pragma once
// The application icon in a resource folder: icon.png (32×32) and, for high-density
// screens, icon@2x.png (64×64).
#include <QIcon>
#include <QString>

// A null icon when the folder has no icon.png.
QIcon LoadIconFiles(const QString& folder);
