// vlx730-station: a production line's window over a gang station.
#include "platform/Language.h"
#include "platform/ProgramInfo.h"
#include "platform/ShownText.h"
#include "platform/UniqueFd.h"
#include "station/SharedStationOptions.h"
#include "ui/station/QtTranslations.h"
#include "ui/station/StationOptions.h"
#include "ui/station/StationSession.h"
#include "ui/station/StationTexts.h"
#include "ui/station/StationWindow.h"
#include "ui/station/WorkerProgram.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's ends. get() only reads the number held, so the handler may call it.
vlx::UniqueFd g_signalRead;
vlx::UniqueFd g_signalWrite;

void onSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    (void)!::write(g_signalWrite.get(), &byte, 1);
}

// The window's texts follow the locale; without one (the C locale) they are Japanese, as the
// single-unit window's are.
void useJapanese()
{
    vlx::UseLanguageCatalog("ja");
}

// One line on stderr. Errors and notes quote the package, station.conf and the plant's
// server: shown with their control characters escaped.
void say(const std::string& text)
{
    std::fprintf(stderr, "vlx730-station: %s\n", vlx::shownText(text).c_str());
}

// Qt's platforms without a screen, where nobody could answer a box.
bool offscreen()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal");
}

// No worker program anywhere it was looked for: a line on stderr, and a box for an operator who
// started the window from the desktop. Offscreen, nobody could answer the box.
void refuseWithoutWorker(const WorkerProgramSearch& search)
{
    std::string places;
    for (const auto& place : search.lookedAt) places += (places.empty() ? "" : ", ") + place;
    const std::string text =
        stationui::trf("cannot start units: no vlx730-update to run as their worker; looked for %s", places);
    say(text);
    if (offscreen()) return;
    QMessageBox box(QMessageBox::Critical, stationui::txt("VLX730 station"), stationui::shown(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // The command line's own lines (usage, option errors) follow the locale as vlx730-update's
    // do: English under the C locale. The window's texts default to Japanese (below).
    const bool localeLanguage = !vlx::UseLocaleLanguage().empty();
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto opts = parseStationOptions(args, error);
    if (!opts) return vlx::reportUsageError("vlx730-station", error);
    if (opts->help) {
        std::fputs(stationUsage().c_str(), stdout);
        return 0;
    }
    if (opts->version) {
        std::puts("vlx730-station " VLX_VERSION);
        return 0;
    }
    StationConfig config = readStationConfig();
    // The lot, work order and operator of the options, else station.conf's.
    setLotLabels(*opts, startingLotLabels(sharedStationOptions(*opts), config, config.warnings));
    for (const auto& w : config.warnings) say(w);
    const bool releaseSettings = readStationReleaseSettings(*opts, config, error);
    if (!releaseSettings) {
        say(error);
        return 2;
    }
    if (!localeLanguage) useJapanese();
    // SIGINT and SIGTERM reach the event loop through a pipe: the handler only writes a byte.
    int signalPipe[2];
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
    g_signalRead.reset(signalPipe[0]);
    g_signalWrite.reset(signalPipe[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("vlx730-station"));
    QApplication::setOrganizationName(QStringLiteral("Halvik Corporation"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.halvik.vlx730-station"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/station/icon.png")));
    // Qt's dialogs (the CSV export's file dialog) speak the window's language too.
    useQtTranslations(vlx::CurrentLanguage());

    // Without its worker program the window would take no unit and say nothing: it refuses.
    const WorkerProgramSearch worker = findStationWorkerProgram(*opts);
    if (worker.program.empty()) {
        refuseWithoutWorker(worker);
        return 2;
    }
    StationSession session(*opts, config);
    if (!session.openHistory(error)) {
        say(error);
        return 2;
    }
    std::optional<StationPackage> package;
    // Installed, the program sits in the update package beside its control file, as
    // vlx730-update does; that package is the one sent unless --package names another, or
    // the station follows the plant server's releases.
    std::string folder = opts->packageDir;
    if (folder.empty() && !opts->releaseFromServer && ::access((ownFolder() + "/UpDateMng.txt").c_str(), R_OK) == 0)
        folder = ownFolder();
    if (opts->releaseFromServer && !session.followReleases(error)) {
        say(error);
        return 2;
    }
    if (!folder.empty()) {
        PackageRefusal refusal;
        package = loadStationPackage(folder, opts->trustedKeysDir, config, error, &refusal);
        if (!package) {
            session.recordRefusal(refusal);
            say(error);
            return 2;
        }
        for (const auto& note : package->notes) say(note);
    }
    StationWindow window(session, *opts);
    // Asked before any unit is taken. Offscreen, nobody could answer it.
    if (asksLotAtStart(*opts, config) && !offscreen()) {
        window.resize(1100, 720);
        window.show();
        window.newLotDialog()->exec();
    }
    if (package) {
        if (!session.start(*package, error)) {
            say(error);
            return 2;
        }
        window.showPackage(*package);
    }
    QSocketNotifier signalNotifier(g_signalRead.get(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        unsigned char byte = 0;
        while (::read(g_signalRead.get(), &byte, 1) == 1) window.signalled(byte);
    });
    window.resize(1100, 720);
    window.show();
    const int qtStatus = app.exec();
    return qtStatus != 0 ? qtStatus : session.exitStatus();
}
