#include "ui/qt/ResourcePackage.h"

#include "ui/qt/IconFiles.h"
#include "ui/qt/RccFormat.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QResource>

namespace {

// Where a registered package appears in the resource tree; the built-in resources live
// under another root, so both can be read side by side.
const QString kMapRoot = QStringLiteral("/package");

QByteArray readResource(const QString& name)
{
    QFile f(QStringLiteral(":") + kMapRoot + u'/' + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace

StringMap ParseStringTable(const QByteArray& json)
{
    StringMap table;
    const QJsonObject strings = QJsonDocument::fromJson(json).object().value(u"strings").toObject();
    for (auto it = strings.begin(); it != strings.end(); ++it) {
        bool ok = false;
        const int id = it.key().toInt(&ok);
        if (ok && it.value().isString()) table[id] = it.value().toString().toStdU16String();
    }
    return table;
}

std::unique_ptr<CResourcePackage> CResourcePackage::Load(const QString& path)
{
    // The file is read once and registered from memory, so what was checked is what is used.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    return FromData(f.readAll());
}

std::unique_ptr<CResourcePackage> CResourcePackage::FromData(QByteArray data)
{
    if (!IsWellFormedRcc(data)) return nullptr;
    if (!QResource::registerResource(reinterpret_cast<const uchar*>(data.constData()), kMapRoot)) return nullptr;
    return std::unique_ptr<CResourcePackage>(new CResourcePackage(std::move(data)));
}

CResourcePackage::CResourcePackage(QByteArray data) : m_data(std::move(data))
{
    // Everything is read now, so nothing refers into the file once it is unregistered.
    m_strings = std::make_shared<const StringMap>(ParseStringTable(readResource(QStringLiteral("strings.json"))));
    m_template = ParseDialogTemplate(readResource(QStringLiteral("dialog102.json")));
    m_icon = LoadIconFiles(QStringLiteral(":") + kMapRoot);
}

CResourcePackage::~CResourcePackage()
{
    QResource::unregisterResource(reinterpret_cast<const uchar*>(m_data.constData()), kMapRoot);
}
