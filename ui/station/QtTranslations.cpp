/*
 * Loads the qtbase translation for a language (qtbase_ja for "ja") and installs it. The
 * application object must exist before the call, since it becomes the translator's parent; without
 * it the result is null.
 */
#include "ui/station/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QTranslator* useQtTranslations(const std::string& language)
{
    if (language.empty() || language == "en" || !QCoreApplication::instance()) return nullptr;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QLocale(QString::fromStdString(language)), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
