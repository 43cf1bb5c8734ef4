#include "ui/qt/LinkLabel.h"

#include <QFocusEvent>

CLinkLabel::CLinkLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setFocusPolicy(Qt::StrongFocus);
}

void CLinkLabel::focusInEvent(QFocusEvent* e)
{
    QLabel::focusInEvent(e);
    // A plain QLabel takes one more Tab to select its first (or, backwards, last) link.
    const bool tab = e->reason() == Qt::TabFocusReason, backtab = e->reason() == Qt::BacktabFocusReason;
    if ((tab || backtab) && text().contains(QLatin1String("<a "))) QLabel::focusNextPrevChild(tab);
}
