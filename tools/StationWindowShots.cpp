// Pictures of the station window for people (the README, docs/station-window.md): an idle
// station, and eight slots showing at once units that passed, one that failed with its
// reason, one pulled out during its transfer, one refused and two still running, in the
// language given, saved as idle-<language>.png and station-window-<language>.png in FOLDER.
// The units are virtual, so the program runs under umockdev-wrapper:
//   umockdev-wrapper vlx730-station-shots FOLDER [ja|en]
// On Qt's offscreen platform (the default) a picture is the window's own contents. On the
// xcb platform under a window manager (scripts/station-pictures.sh) it is taken from the
// screen, with the manager's title bar and frame around the window.
#include "platform/FileUnitLocks.h"
#include "platform/Language.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "ui/qtwait/ProcessEventsUntil.h"
#include "ui/station/StationWindow.h"

#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// What each slot's unit does in the picture, slot by slot.
enum class Role { Pass, Fail, Removed, Refused, Running };
// The running units come last: they are plugged in once the others have ended.
constexpr Role kScene[] = {Role::Pass,    Role::Pass,    Role::Fail,    Role::Pass,
                           Role::Removed, Role::Refused, Role::Running, Role::Running};
constexpr int kSlots = static_cast<int>(std::size(kScene));

// The window's size for eight tiles. A window whose contents need more grows to its minimum
// size, and the picture with it.
constexpr int kWidth = 1280;
constexpr int kHeight = 1024;

vlxsim::Knobs knobsFor(Role role)
{
    return vlxsim::knobsWith([&](vlxsim::Knobs& k) {
        k.restartDownMs = 100;
        // The running units' transfers last a few seconds, long enough for both to be seen
        // running at once; a worker waits 100 ms for a reply to start.
        k.replyLatencyMs = role == Role::Running ? 50 : 20;
        if (role == Role::Fail)
            for (int n = 1; n <= 3; ++n) k.rejectedBlocks[{60, n}] = "0001-0002";
        if (role == Role::Removed) k.unplugAfterBlock = 50;
    });
}

uint32_t serialNumberOf(int index)
{
    return 0x12AB1 + static_cast<uint32_t>(index);
}

// The serial as the tiles show it.
QString serialOf(int index)
{
    return QStringLiteral("%1").arg(serialNumberOf(index), 8, 16, QLatin1Char('0')).toUpper();
}

QWidget* tileShowing(QWidget& window, const QString& serial)
{
    for (int slot = 1; slot <= kSlots; ++slot)
        if (auto* w = window.findChild<QWidget*>(QStringLiteral("tile%1").arg(slot)))
            if (w->property("serial").toString() == serial) return w;
    return nullptr;
}

bool shows(const QWidget* tile, Role role)
{
    if (!tile) return false;
    const QString state = tile->property("state").toString();
    switch (role) {
    case Role::Pass: return state == QStringLiteral("pass");
    case Role::Fail: return state == QStringLiteral("fail") && tile->property("takeOut").toBool();
    case Role::Removed: return state == QStringLiteral("fail") && !tile->property("takeOut").toBool();
    case Role::Refused: return state == QStringLiteral("refused");
    case Role::Running: return state == QStringLiteral("running") && tile->property("percent").toInt() > 0;
    }
    return false;
}

bool onScreenOfX()
{
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// The window is on screen: exposed and, on X, framed by the window manager (which says how
// wide its frame is once it has reparented the window).
bool shownOnScreen(QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return handle && handle->isExposed() && (!onScreenOfX() || !handle->frameMargins().isNull());
}

QPixmap picture(QWidget& window)
{
    if (!onScreenOfX()) return window.grab();
    // Painted and sent to the server now, so that the screen shows what the tiles say.
    window.repaint();
    const QRect frame = window.frameGeometry();
    return window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

bool save(QWidget& window, const std::string& folder, const std::string& name, const std::string& language)
{
    const std::string path = folder + "/" + name + "-" + language + ".png";
    if (picture(window).save(QString::fromStdString(path))) return true;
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
    // The workers write the units' box texts in the picture's language too.
    ::setenv("LC_ALL", language == "ja" ? "ja_JP.UTF-8" : "en_US.UTF-8", 1);
    if (language == "ja")
        vlx::SetTranslationCatalog(
            vlx::MessageCatalog::load(VLX_LOCALE_BUILD_DIR "/ja/LC_MESSAGES/vlx730nane-firmupdate.mo"), "ja");

    // The refused unit's run lock is held here, as another program would hold it: every
    // worker that tries the unit is refused it.
    vlx::FileUnitLocks otherProgram;
    std::unique_ptr<vlx::HeldUnitLock> held;
    for (int i = 0; i < kSlots; ++i)
        if (kScene[i] == Role::Refused && otherProgram.tryLock(serialOf(i).toStdString(), held) != vlx::UnitLockResult::Acquired) {
            std::fprintf(stderr, "vlx730-station-shots: cannot hold the lock of unit %s\n", qPrintable(serialOf(i)));
            return 1;
        }

    char scratch[] = "/tmp/vlx-station-shots-XXXXXX";
    if (!::mkdtemp(scratch)) {
        std::perror("vlx730-station-shots: mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = scratch;
    std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    // 100 blocks, so that the running units' transfers last.
    const std::vector<uint8_t> image = vlxsim::patternImage(400'000);
    std::ofstream(dir / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::vector<vlxsim::Unit*> units;
    for (int i = 0; i < kSlots; ++i) {
        units.push_back(&bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
                                         u.serial = serialNumberOf(i);
                                         u.version = "0.90";
                                         u.versionAfterRestart = "1.00";
                                     }),
                                     knobsFor(kScene[i])));
        units.back()->unplug();
    }
    StationOptions opts;
    opts.packageDir = dir.string();
    opts.gang = kSlots;
    opts.historyPath = (dir / "history.db").string();
    opts.workerProgram = VLX730_UPDATE_PATH;
    opts.batchTarget = 50;
    opts.historyServer = "";
    opts.lot = "L-2027-001";
    opts.workOrder = "WO-7731";
    opts.operatorName = "Sato";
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
            window.resize(kWidth, kHeight);
            window.show();
            bool ok = processEventsUntil([&] { return shownOnScreen(window); }, 20000);
            if (!ok)
                std::fprintf(stderr, "vlx730-station-shots: the window was not shown%s\n",
                             onScreenOfX() ? " in a window manager's frame" : "");
            ok = ok && save(window, folder, "idle", language);
            // The first `count` units show what they are in the picture for.
            const auto shown = [&](int count) {
                for (int i = 0; i < count; ++i)
                    if (!shows(tileShowing(window, serialOf(i)), kScene[i])) return false;
                return true;
            };
            // Each unit is plugged in once the one before has its tile, so that unit i sits on
            // slot i; the first running one once the units before it have ended.
            bool plugged = ok;
            for (int i = 0; plugged && i < kSlots; ++i) {
                if (kScene[i] == Role::Running && (i == 0 || kScene[i - 1] != Role::Running))
                    plugged = processEventsUntil([&] { return shown(i); }, 90000);
                if (!plugged) break;
                units[i]->replug();
                plugged = processEventsUntil([&] { return tileShowing(window, serialOf(i)) != nullptr; }, 30000);
                if (!plugged) std::fprintf(stderr, "vlx730-station-shots: unit %s got no tile\n", qPrintable(serialOf(i)));
            }
            const bool scene = plugged && processEventsUntil([&] { return shown(kSlots); }, 30000);
            if (!scene) {
                std::fprintf(stderr, "vlx730-station-shots: the slots did not show passed, failed, removed, refused "
                                     "and running units at once; they showed:\n");
                for (int i = 0; i < kSlots; ++i)
                    if (const QWidget* tile = tileShowing(window, serialOf(i)))
                        std::fprintf(stderr, "  %s: %s, %d %%%s\n", qPrintable(serialOf(i)),
                                     qPrintable(tile->property("state").toString()), tile->property("percent").toInt(),
                                     tile->property("takeOut").toBool() ? ", take out" : "");
            }
            ok = scene && save(window, folder, "station-window", language);
            status = ok ? 0 : 1;
            bool ended = false;
            session.onEnded = [&] { ended = true; };
            session.interrupt(SIGINT);
            session.cutRunningUnits();
            processEventsUntil([&] { return ended; }, 20000);
        }
    }
    std::filesystem::remove_all(dir, ec);
    return status;
}
