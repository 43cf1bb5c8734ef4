#pragma once
// Description of dialog template 102: caption, size and font of the dialog and its controls
// in tab order, positions in dialog units. The program carries one built in; a resource
// package can bring its own (translated texts, another font).
#include <QByteArray>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

struct DialogControl {
    enum class Kind { Button, Progress, Static, Link };
    int id = 0;
    Kind kind = Kind::Static;
    QString text;
    QRect rect;               // dialog units
    bool visible = true;
    bool isDefault = false;   // the default push button
    bool border = false;      // framed; Qt draws progress bars framed in any case
    Qt::Alignment alignment = Qt::AlignLeft;
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QSize size;               // client area, dialog units
    QString fontFamily;
    QStringList fontSubstitutes; // families to use where fontFamily is not installed
    int pointSize = 9;
    // Button texts of the message boxes, in the language of the template.
    QString okText;
    QString yesText;
    QString noText;
    std::vector<DialogControl> controls; // in tab order

    const DialogControl* control(int controlId) const;
    // The dialog font; registers the substitutes so a missing family falls back to them.
    QFont font() const;
};

// Reads a template from its JSON form; nothing when the text is not a complete template.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json);
