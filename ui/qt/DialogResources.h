#pragma once
// The resources the dialog is built from: those of the resource package beside the program
// when one is there and loads, whatever the locale; the built-in ones otherwise, with the
// texts of the locale's language (app/Language.h). While an object exists its strings are
// the ones LoadString returns.
#include "ui/qt/DialogTemplate.h"
#include "ui/qt/ResourcePackage.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>

inline constexpr char16_t kResourcePackageName[] = u"VLX730NANE_FirmUpdate.rcc";

class CDialogResources {
public:
    // Looks for the resource package in the folder. A package that loads supplies the
    // strings (a string it lacks is empty text), the icon and the dialog template; the
    // application object's m_hResDll then refers to it.
    explicit CDialogResources(const QString& folder);
    // The same with the package's bytes read (and checked) before; nothing: the built-in ones.
    explicit CDialogResources(std::optional<QByteArray> packageData);
    // Back to the built-in strings; m_hResDll is cleared.
    ~CDialogResources();
    CDialogResources(const CDialogResources&) = delete;
    CDialogResources& operator=(const CDialogResources&) = delete;

    bool FromPackage() const { return m_package != nullptr; }
    // The built-in layout may be widened for longer texts; a package's is kept as it is.
    bool MayWidenLayout() const { return !FromPackage(); }
    const DialogTemplate& Template() const { return m_template; }
    const QIcon& Icon() const { return m_icon; }

private:
    std::unique_ptr<CResourcePackage> m_package;
    DialogTemplate m_template;
    QIcon m_icon;
};
