// VLX730NANE_FirmUpdate: rewrites the firmware of one connected VLX730 unit.
#include "platform/ModuleDir.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QApplication>

int main(int /*argc*/, char** argv)
{
    // The program reads no command line; Qt is given only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("VLX730NANE_FirmUpdate"));
    QApplication::setApplicationVersion(QStringLiteral(VLX_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Halvik Corporation"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.halvik.VLX730NANE_FirmUpdate"));

    CFirmUpdateProgram program(QString::fromStdU16String(GetModuleDir()));
    return program.Run();
}
