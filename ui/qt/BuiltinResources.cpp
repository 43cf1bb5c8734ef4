#include "ui/qt/BuiltinResources.h"

#include "ui/qt/IconFiles.h"

#include <QFile>

#include <cstdlib>
#include <cstdio>

// The resources are compiled into a static library; registering them here keeps the
// linker from dropping them. The macro declares a function, so it stays outside any
// namespace.
static void initBuiltinResources() { Q_INIT_RESOURCE(vlx_builtin); }

namespace {

void registerBuiltinResources()
{
    static const bool registered = [] {
        initBuiltinResources();
        return true;
    }();
    (void)registered;
}

} // namespace

const DialogTemplate& BuiltinDialogTemplate()
{
    static const DialogTemplate tmpl = [] {
        registerBuiltinResources();
        QFile f(QStringLiteral(":/builtin/dialog102.json"));
        auto parsed = f.open(QIODevice::ReadOnly) ? ParseDialogTemplate(f.readAll()) : std::nullopt;
        if (!parsed) {
            // Only a broken build gets here; the program cannot show its window without it.
            std::fputs("built-in dialog template is unusable\n", stderr);
            std::abort();
        }
        return *parsed;
    }();
    return tmpl;
}

QIcon BuiltinIcon()
{
    registerBuiltinResources();
    return LoadIconFiles(QStringLiteral(":/builtin"));
}
