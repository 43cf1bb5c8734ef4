/*
 * Builds a label owned by its parent, changing only size and weight of its default font; the
 * caller sets the text.
 */
#include "ui/station/PlainTextLabel.h"

#include <QFont>
#include <QString>

namespace stationui {

QLabel* plainTextLabel(QWidget* parent, int pointSize, bool bold, const char* name)
{
    auto* l = new QLabel(parent);
    QFont f = l->font();
    f.setPointSize(pointSize);
    f.setBold(bold);
    l->setFont(f);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    return l;
}

} // namespace stationui
