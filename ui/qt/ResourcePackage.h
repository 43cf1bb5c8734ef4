#pragma once
// A resource package: a Qt binary resource file (rcc) holding strings.json, dialog102.json
// and icon.png, which replaces the program's built-in strings, dialog template and icon.
#include "ui/qt/DialogTemplate.h"

#include <QByteArray>
#include <QIcon>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <string>

using StringMap = std::map<int, std::u16string>;

class CResourcePackage {
public:
    // Registers the file; nothing when it is missing or not a loadable resource file.
    static std::unique_ptr<CResourcePackage> Load(const QString& path);
    // Registers bytes read before (and checked); nothing when they are not a loadable resource file.
    static std::unique_ptr<CResourcePackage> FromData(QByteArray data);
    ~CResourcePackage();
    CResourcePackage(const CResourcePackage&) = delete;
    CResourcePackage& operator=(const CResourcePackage&) = delete;

    // The package's string table; empty when it has none or it cannot be read.
    std::shared_ptr<const StringMap> Strings() const { return m_strings; }
    // The package's dialog template, when it has a usable one.
    const std::optional<DialogTemplate>& Template() const { return m_template; }
    // The package's icon; null when it has none.
    const QIcon& Icon() const { return m_icon; }

private:
    explicit CResourcePackage(QByteArray data);

    QByteArray m_data; // the registered resource data, kept alive while registered
    std::shared_ptr<const StringMap> m_strings;
    std::optional<DialogTemplate> m_template;
    QIcon m_icon;
};

// Reads a string table in its JSON form: {"strings": {"500": "text", ...}}.
StringMap ParseStringTable(const QByteArray& json);
