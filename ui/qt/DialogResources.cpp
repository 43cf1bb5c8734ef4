#include "ui/qt/DialogResources.h"

#include "app/Application.h"
#include "app/StringTable.h"
#include "ui/qt/BuiltinResources.h"

#include <QDir>

CDialogResources::CDialogResources(const QString& folder)
    : m_package(CResourcePackage::Load(QDir(folder).filePath(QString::fromUtf16(kResourcePackageName)))),
      m_template(BuiltinDialogTemplate())
{
    if (!m_package) {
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
