/*
 * Turns JSON text into a dialog template, and answers lookups on the result. Parsing is all or
 * nothing: the font, the size and each control are validated, and the first one that fails makes
 * the whole result empty. Purely cosmetic or textual fields fall back to defaults instead. A
 * finished template can then be searched by control ID or asked for its font.
 */
#include "ui/qt/DialogTemplate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

std::optional<QRect> readRect(const QJsonValue& v)
{
    // A value that is missing or not an array reads as an empty array, so the size check rejects
    // it too.
    const QJsonArray a = v.toArray();
    if (a.size() != 4) return std::nullopt;
    for (const auto& n : a)
        if (!n.isDouble()) return std::nullopt;
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

std::optional<DialogControl::Kind> readKind(const QString& s)
{
    if (s == u"button") return DialogControl::Kind::Button;
    if (s == u"progress") return DialogControl::Kind::Progress;
    if (s == u"static") return DialogControl::Kind::Static;
    if (s == u"link") return DialogControl::Kind::Link;
    return std::nullopt;
}

Qt::Alignment readAlignment(const QString& s)
{
    if (s == u"right") return Qt::AlignRight;
    if (s == u"center") return Qt::AlignHCenter;
    // Unlike an unknown kind, an unknown or missing alignment does not reject the control.
    return Qt::AlignLeft;
}

std::optional<DialogControl> readControl(const QJsonObject& o)
{
    const auto kind = readKind(o.value(u"kind").toString());
    const auto rect = readRect(o.value(u"rect"));
    if (!kind || !rect || !o.value(u"id").isDouble()) return std::nullopt;
    DialogControl c;
    c.id = o.value(u"id").toInt();
    c.kind = *kind;
    c.text = o.value(u"text").toString();
    c.rect = *rect;
    c.visible = o.value(u"visible").toBool(true);
    c.isDefault = o.value(u"default").toBool(false);
    c.border = o.value(u"border").toBool(false);
    c.alignment = readAlignment(o.value(u"align").toString());
    return c;
}

} // namespace

const DialogControl* DialogTemplate::control(int controlId) const
{
    // With duplicate IDs the first control in tab order wins. The pointer refers into the vector,
    // so it is valid only while controls is unchanged.
    for (const auto& c : controls)
        if (c.id == controlId) return &c;
    return nullptr;
}

QFont DialogTemplate::font() const
{
    // Qt's substitution table is application-wide, so the entries outlast the returned font.
    if (!fontSubstitutes.isEmpty()) QFont::insertSubstitutions(fontFamily, fontSubstitutes);
    QFont f(fontFamily);
    f.setPointSize(pointSize);
    return f;
}

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();

    const QJsonArray size = root.value(u"size").toArray();
    const QJsonObject font = root.value(u"font").toObject();
    if (size.size() != 2 || !size[0].isDouble() || !size[1].isDouble()) return std::nullopt;
    if (!font.value(u"family").isString() || !font.value(u"pointSize").isDouble()) return std::nullopt;

    DialogTemplate t;
    t.id = root.value(u"id").toInt();
    t.caption = root.value(u"caption").toString();
    t.size = QSize(size[0].toInt(), size[1].toInt());
    t.fontFamily = font.value(u"family").toString();
    for (const auto& s : font.value(u"substitutes").toArray()) t.fontSubstitutes << s.toString();
    t.pointSize = font.value(u"pointSize").toInt();
    // toInt gives 0 for a missing or fractional number, so a pointSize of 8.5 arrives here as 0
    // and is refused.
    if (t.size.isEmpty() || t.pointSize <= 0) return std::nullopt;

    const QJsonObject buttons = root.value(u"boxButtons").toObject();
    t.okText = buttons.value(u"ok").toString(QStringLiteral("OK"));
    t.yesText = buttons.value(u"yes").toString(QStringLiteral("&Yes"));
    t.noText = buttons.value(u"no").toString(QStringLiteral("&No"));

    const QJsonArray controls = root.value(u"controls").toArray();
    if (controls.isEmpty()) return std::nullopt;
    // One bad control rejects the template, so no dialog is built with a control silently left
    // out.
    for (const auto& v : controls) {
        auto c = readControl(v.toObject());
        if (!c) return std::nullopt;
        t.controls.push_back(std::move(*c));
    }
    return t;
}
