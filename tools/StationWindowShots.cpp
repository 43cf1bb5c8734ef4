// Pictures of the station window for people (the README, a look at the layout): an idle
// station, eight running slots and a mix of PASS and FAIL, in the language given, saved as
// idle-<language>.png, running-<language>.png and results-<language>.png in FOLDER. The
// units are virtual, so the program runs under umockdev-wrapper on Qt's offscreen platform:
//   umockdev-wrapper vlx730-station-shots FOLDER [ja|en]
#include "platform/Language.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "ui/qtwait/ProcessEventsUntil.h"
#include "ui/station/StationWindow.h"

#include <QApplication>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

void processFor(int ms)
{
    processEventsUntil([] { return false; }, ms);
}

bool save(QWidget& window, const std::string& folder, const std::string& name, const std::string& language)
{
    const std::string path = folder + "/" + name + "-" + language + ".png";
    if (window.grab().save(QString::fromStdString(path))) return true;
    std::fprintf(stderr, "vlx730-station-shots: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: umockdev-wrapper vlx730-station-shots FOLDER [ja|en]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // A folder is never taken from something that looks like an option.
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string language = argc > 2 ? argv[2] : "en";
    if (language != "ja" && language != "en") {
        std::fprintf(stderr, "vlx730-station-shots: the language is ja or en, not %s\n", language.c_str());
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    vlxsim::TestBed bed;
    for (const auto& [name, value] : bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("VLX730_TIME_SCALE", "100", 1);
    if (language == "ja")
        vlx::SetTranslationCatalog(
            vlx::MessageCatalog::load(VLX_LOCALE_BUILD_DIR "/ja/LC_MESSAGES/vlx730nane-firmupdate.mo"), "ja");

    char scratch[] = "/tmp/vlx-station-shots-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("vlx730-station-shots: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = scratch;
    std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    // 100 blocks, so that the eight transfers overlap whatever the machine's load.
    const std::vector<uint8_t> image = vlxsim::patternImage(400'000);
    std::ofstream(dir / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::vector<vlxsim::Unit*> units;
    for (uint32_t i = 1; i <= 8; ++i)
        units.push_back(&bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
                                         u.serial = 0x12AB0 + i;
                                         u.version = "0.90";
                                         u.versionAfterRestart = "1.00";
                                     }),
                                     vlxsim::knobsWith([&](vlxsim::Knobs& k) {
                                         k.restartDownMs = 100;
                                         k.replyLatencyMs = 20;
                                         if (i == 3 || i == 6)
                                             for (int n = 1; n <= 3; ++n) k.rejectedBlocks[{60, n}] = "0001-0002";
                                         if (i == 8) k.unplugAfterBlock = 70;
                                     })));
    for (auto* u : units) u->unplug();

    StationOptions opts;
    opts.packageDir = dir.string();
    opts.gang = 8;
    opts.historyPath = (dir / "history.db").string();
    opts.workerProgram = VLX730_UPDATE_PATH;
    opts.batchTarget = 50;
    opts.historyServer = "";
    int status = 1;
    {
        StationSession session(opts, readStationConfig());
        std::string error;
        const auto package = session.openHistory(error)
                                 ? loadStationPackage(opts.packageDir, opts.trustedKeysDir, session.config(), error)
                                 : std::nullopt;
        if (!package || !session.start(*package, error)) {
            std::fprintf(stderr, "vlx730-station-shots: %s\n", error.c_str());
        } else {
            StationWindow window(session, opts);
            window.showPackage(*package);
            window.resize(1180, 760);
            window.show();
            const auto states = [&](const QString& state) {
                int n = 0;
                for (int slot = 1; slot <= 8; ++slot)
                    if (auto* w = window.findChild<QWidget*>(QStringLiteral("tile%1").arg(slot)))
                        n += w->property("state").toString() == state &&
                             (state != QStringLiteral("running") || w->property("percent").toInt() > 0);
                return n;
            };
            // A picture is taken once the tiles show what it is of; the pauses before the
            // idle and the results pictures let the window finish painting and its take-out
            // hints appear.
            processFor(300);
            bool ok = save(window, folder, "idle", language);
            for (auto* u : units) {
                u->replug();
                processFor(20);
            }
            const bool running = processEventsUntil([&] { return states(QStringLiteral("running")) == 8; }, 30000);
            ok = save(window, folder, "running", language) && ok;
            const bool results = processEventsUntil(
                [&] { return states(QStringLiteral("pass")) == 5 && states(QStringLiteral("fail")) == 2; }, 60000);
            processFor(1500);
            ok = save(window, folder, "results", language) && ok;
            if (!running) std::fprintf(stderr, "vlx730-station-shots: the eight slots did not all run at once\n");
            if (!results) std::fprintf(stderr, "vlx730-station-shots: the units did not end with 5 PASS and 2 FAIL\n");
            status = ok && running && results ? 0 : 1;
            bool ended = false;
            session.onEnded = [&] { ended = true; };
            session.interrupt(SIGINT);
            processEventsUntil([&] { return ended; }, 20000);
        }
    }
    std::filesystem::remove_all(dir, ec);
    return status;
}
