#include "ui/qt/DialogResources.h"

#include "app/Application.h"
#include "platform/Language.h"
#include "app/StringTable.h"
#include "ui/qt/BuiltinResources.h"

#include <QDir>
#include <QFile>

namespace {

QString translated(const char* context, const QString& text)
{
    return QString::fromStdString(vlx::Translate(context, text.toStdString()));
}

// The built-in dialog in the language of the locale: its texts and the box buttons come
// from the catalog in use; the layout stays, the window widens it for longer texts.
DialogTemplate inLocaleLanguage(DialogTemplate t)
{
    t.caption = translated("dialog", t.caption);
    for (auto& c : t.controls)
        if (!c.text.isEmpty()) c.text = translated("dialog", c.text);
    t.okText = translated("box", t.okText);
    t.yesText = translated("box", t.yesText);
    t.noText = translated("box", t.noText);
    return t;
}

std::optional<QByteArray> readPackage(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

} // namespace

CDialogResources::CDialogResources(const QString& folder)
    : CDialogResources(readPackage(QDir(folder).filePath(QString::fromUtf16(kResourcePackageName))))
{
}

CDialogResources::CDialogResources(std::optional<QByteArray> packageData)
    : m_package(packageData ? CResourcePackage::FromData(std::move(*packageData)) : nullptr),
      m_template(BuiltinDialogTemplate())
{
    if (!m_package) {
        m_template = inLocaleLanguage(m_template);
        m_icon = BuiltinIcon();
        return;
    }
    // The strings are shared with the source function, which the worker thread also calls.
    SetStringSource([strings = m_package->Strings()](int id) -> std::optional<std::u16string> {
        const auto it = strings->find(id);
        if (it == strings->end()) return std::nullopt;
        return it->second;
    });
    theApp().m_hResDll = m_package.get();
    // A package without a usable template or icon would leave the program without a
    // window or icon; the built-in ones stand in for what it lacks.
    if (m_package->Template()) m_template = *m_package->Template();
    m_icon = m_package->Icon().isNull() ? BuiltinIcon() : m_package->Icon();
}

CDialogResources::~CDialogResources()
{
    if (!m_package) return;
    SetStringSource({});
    theApp().m_hResDll = nullptr;
}
