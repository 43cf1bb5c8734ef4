#pragma once
// A label showing a link, reached with the keyboard like a link control: Tab into it
// selects its link at once (Enter then follows it), the next Tab moves on to the next
// control.
#include <QLabel>

class CLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit CLinkLabel(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* e) override;
};
