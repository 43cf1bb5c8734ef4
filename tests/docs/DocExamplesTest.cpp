// The command lines shown in README.md and docs/*.md. Every one of them either runs here, page
// by page and in the page's order, or is named in kRunElsewhere with the test or CI stage that
// runs it; a command line in neither fails the test, so no example is added or changed
// unnoticed and none can rot.
//
// How a page marks its examples: commands go in ```sh blocks (a line ending in `\` goes on;
// `# exit N` at the end of a command expects exit status N instead of 0), output and synopses
// in ```text blocks, the plant's SQL in ```sql blocks (run by test_station_plant_history). Any
// other fence, or a command in an indented block, is refused.
//
// Where they run: a scratch folder that looks like the checkout (its folders linked, `build`
// being this build), with the built programs on PATH, VLX730_TIME_SCALE=10 so that runs take
// a few seconds, HOME and the XDG folders inside the scratch folder, and, for a page that uses
// $VLX730_HISTORY_SERVER, a throw-away PostgreSQL database named by that variable. A page that
// sets a plant's server up (`vlx730-update plant`) gets the cluster as a plant's database
// server: PGHOST and PGPORT name it, and ~/.pgpass holds the password of its superuser
// `postgres`.
#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The station window's folder, in builds that have the window.
#ifdef VLX_STATION_DIR
constexpr char kStationDir[] = ":" VLX_STATION_DIR;
#else
constexpr char kStationDir[] = "";
#endif

struct Elsewhere {
    const char* command;
    const char* where;
};

// Command lines that cannot run in the ordinary test command, each with what runs it. Keep
// each exactly as the page shows it (continuation lines joined by one space).
const Elsewhere kRunElsewhere[] = {
    // The quick start and the test command themselves.
    {"bash scripts/demo.sh", "by hand on a fresh Debian 12 machine (installs packages, builds, may open the window); "
                             "its last step, the virtual unit's update, runs in docs/virtual-unit.md"},
    {"LANG=en_US.UTF-8 bash scripts/demo.sh", "by hand, as the line above (installs packages, builds, may open the window); "
                                              "the English run of the virtual unit's update is in docs/languages.md"},
    {"bash scripts/test.sh", ".ci/run, stage \"build and all tests\" (this test is part of it)"},
    {"bash scripts/install-deps.sh", "scripts/test.sh and every other script start with it (needs sudo)"},
    {"cmake -S . -B build", "scripts/test.sh"},
    {"cmake --build build -j\"$(nproc)\"", "scripts/test.sh"},
    {"(cd build && ctest --output-on-failure)", "scripts/test.sh (with -LE kernel)"},
    // The further CI stages.
    {"bash scripts/test.sh --sanitize", ".ci/run, stage \"AddressSanitizer + UndefinedBehaviorSanitizer\""},
    {"bash scripts/test.sh --tsan", ".ci/run, stage \"ThreadSanitizer\""},
    {"bash scripts/fuzz.sh --ci", ".ci/run, stage \"fuzz targets\""},
    {"bash scripts/fuzz.sh", "by hand (the long form of .ci/run's fuzz stage)"},
    {"umockdev-wrapper build/tests/soak/vlx_soak --runs 200",
     "by hand; ctest's vlx_soak runs 20 of them in scripts/test.sh"},
    {"bash scripts/bench.sh", "by hand: benchmarks print figures and take minutes"},
    {"bash .ci/run", "CI itself"},
    // The Debian package and installing.
    {"bash scripts/build-deb.sh", ".ci/run, stage \"Debian package and lintian\""},
    {"sudo apt install ./build-deb/vlx730nane-firmupdate_1.0.0.2_amd64.deb",
     "kernel bed: kernel_deb_package (tests/kernel/deb_package.sh) installs the package in the guest"},
    {"sudo apt remove --purge vlx730nane-firmupdate",
     "kernel bed: kernel_deb_package (tests/kernel/deb_package.sh) purges the package in the guest"},
    {"bash scripts/build-deb.sh -DVLX_FIRMWARE_IMAGE=/media/fw/vlx730-1.01.bin -DVLX_FIRMWARE_VERSION=1.01",
     "by hand (the image is the plant's); the options are CMake's, as in .ci/run's package stage"},
    {"cmake -S . -B build && cmake --build build -j\"$(nproc)\"", "scripts/test.sh"},
    {"sudo cmake --install build", "by hand (needs root); the package stage installs the same files with CPack"},
    {"sudo udevadm control --reload-rules && sudo udevadm trigger -s tty",
     "the package's maintainer scripts do the same; kernel bed: kernel_deb_package"},
    // The kernel test bed.
    {"bash scripts/kernel-bed.sh --out /tmp/bed -- build/ui/terminal/vlx730-update --help",
     "kernel bed: every kernel_* test runs through scripts/kernel-bed.sh"},
    {"bash scripts/kernel-bed.sh --prepare", ".ci/run, stage \"kernel test bed\" (scripts/kernel-tests.sh)"},
    {"bash scripts/kernel-tests.sh", ".ci/run, stage \"kernel test bed\""},
    {"vlx730-sim --gadget --version 0.90 --version-after 1.00 -- vlx730-update --package pkg --json",
     "kernel bed: kernel_ConfirmedUpdateWithSettingsCheck (needs root, configfs and dummy_hcd)"},
    // The window waits for its button.
    {"cp build/ui/qt/VLX730NANE_FirmUpdate pkg/", "by hand, with the next line"},
    {"vlx730-sim -- pkg/VLX730NANE_FirmUpdate",
     "by hand; test_ui_update drives the same window against the virtual unit on Qt's offscreen platform"},
    // This test itself.
    {"(cd build && ctest -R test_docs_examples --output-on-failure)", "scripts/test.sh (it is this test)"},
    // A plant's server that the page names: the test sets VLX730_HISTORY_SERVER itself.
    {"export VLX730_HISTORY_SERVER='host=db.plant dbname=history user=line3'",
     "this test, with VLX730_HISTORY_SERVER naming its throw-away PostgreSQL database"},
    // Trusting a key system-wide.
    {"sudo install -D -m 644 vendor.pub /etc/vlx730/trusted-keys/vendor.pub",
     "by hand (needs root); test_trust_packages and this page's --trusted-keys lines check the same keys"},
    // A real bench and hub.
    {"vlx730-update --package /media/pkg --station --gang 8 --verify-retries 2",
     "test_terminal_gang (virtual units); kernel bed: kernel_StationLeftAlone (gadget units)"},
};

struct Command {
    std::string page;
    int line = 0;
    std::string text;        // as it runs (continuations kept)
    std::string normalized;  // continuations joined, for kRunElsewhere
    int expectedExit = 0;
};

struct Page {
    std::string name;  // relative to the source folder
    std::vector<Command> commands;
    std::vector<std::string> problems;
};

// Starts of lines that are commands; an output sample or a prose block must not start so.
bool looksLikeCommand(const std::string& trimmed)
{
    static const char* const kStarts[] = {"$ ",     "bash ",    "sh ",   "sudo ",  "cmake ",           "ctest",
                                          "apt ",   "psql ",    "cd ",   "export ", "umockdev-wrapper ", "build/",
                                          "vlx730-sim ", "vlx730-update ", "VLX730_", "LogMonitor "};
    return std::any_of(std::begin(kStarts), std::end(kStarts),
                       [&](const char* s) { return trimmed.rfind(s, 0) == 0; });
}

std::string trimLeft(const std::string& s)
{
    const size_t at = s.find_first_not_of(" \t");
    return at == std::string::npos ? std::string() : s.substr(at);
}

std::string normalize(const std::string& command)
{
    static const std::regex continuation("\\\\\n\\s*");
    static const std::regex spaces("[ \t]+");
    return std::regex_replace(std::regex_replace(command, continuation, " "), spaces, " ");
}

Page readPage(const std::string& name)
{
    Page page{name, {}, {}};
    std::istringstream in(testsupport::readFile(fs::path(VLX_SOURCE_DIR) / name));
    std::string line;
    int number = 0;
    bool inBlock = false;
    std::string tag;
    size_t indent = 0;
    Command pending;
    const auto problem = [&](const std::string& what) {
        page.problems.push_back(name + ":" + std::to_string(number) + ": " + what);
    };
    static const std::regex exitNote("\\s+# exit ([0-9]+)$");
    while (std::getline(in, line)) {
        ++number;
        const std::string trimmed = trimLeft(line);
        if (!inBlock) {
            if (trimmed.rfind("```", 0) == 0) {
                inBlock = true;
                indent = line.size() - trimmed.size();
                tag = trimmed.substr(3);
                if (tag != "sh" && tag != "text" && tag != "sql") problem("a fence needs the tag sh, text or sql: " + line);
                if (tag == "sql" && name != "docs/plant-history.md")
                    problem("SQL is run by test_station_plant_history only from docs/plant-history.md");
            } else if (line.rfind("    ", 0) == 0 && looksLikeCommand(trimmed)) {
                problem("a command outside a ```sh block: " + trimmed);
            }
            continue;
        }
        if (trimmed == "```") {
            inBlock = false;
            if (!pending.text.empty()) problem("a command ends in a continuation: " + pending.text);
            pending = {};
            continue;
        }
        const std::string body = line.substr(std::min(indent, line.size() - trimmed.size()));
        if (tag == "text" && looksLikeCommand(trimmed)) problem("a command in a ```text block: " + trimmed);
        if (tag != "sh") continue;
        if (pending.text.empty()) {
            if (trimmed.empty() || trimmed[0] == '#') continue;
            pending = Command{name, number, "", "", 0};
        }
        pending.text += body;
        if (!body.empty() && body.back() == '\\') {
            pending.text += "\n";
            continue;
        }
        std::smatch m;
        if (std::regex_search(pending.text, m, exitNote)) {
            pending.expectedExit = std::stoi(m[1]);
            pending.text = m.prefix();
        }
        pending.normalized = normalize(pending.text);
        page.commands.push_back(pending);
        pending = {};
    }
    if (inBlock) problem("a block is not closed");
    return page;
}

std::vector<std::string> pageNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(VLX_SOURCE_DIR) / "docs", ec))
        if (e.path().extension() == ".md") names.push_back("docs/" + e.path().filename().string());
    std::sort(names.begin(), names.end());
    names.insert(names.begin(), "README.md");
    return names;
}

const Elsewhere* elsewhere(const std::string& normalized)
{
    for (const auto& e : kRunElsewhere)
        if (normalized == e.command) return &e;
    return nullptr;
}

TEST(DocsCommandLines, EveryCommandIsRunHereOrListedWithItsStage)
{
    std::set<std::string> shown;
    int run = 0;
    for (const auto& name : pageNames()) {
        const Page page = readPage(name);
        for (const auto& p : page.problems) ADD_FAILURE() << p;
        for (const auto& c : page.commands) {
            shown.insert(c.normalized);
            if (!elsewhere(c.normalized)) ++run;
        }
    }
    // The README and the pages show commands, and most of them run here.
    EXPECT_GT(run, 10);
    for (const auto& e : kRunElsewhere) {
        EXPECT_TRUE(shown.count(e.command)) << "listed but shown nowhere (remove it from the list): " << e.command;
        EXPECT_GT(std::string(e.where).size(), 5u) << e.command;
    }
    EXPECT_TRUE(shown.count("bash scripts/demo.sh") && shown.count("bash scripts/test.sh"))
        << "the README's quick start names both commands";
}

// The README is the map: it links every page of docs/.
TEST(DocsCommandLines, EveryPageIsOnTheReadmesMap)
{
    const std::string readme = testsupport::readFile(fs::path(VLX_SOURCE_DIR) / "README.md");
    for (const auto& name : pageNames()) {
        if (name == "README.md") continue;
        EXPECT_NE(readme.find("](" + name + ")"), std::string::npos) << name;
    }
}

// A fenced block's tag and the indented-command rule, on a small page of each fault.
TEST(DocsCommandLines, MarkingMistakesAreFound)
{
    const std::pair<const char*, const char*> cases[] = {
        {"```\nls\n```\n", "needs the tag"},
        {"```bash\nls\n```\n", "needs the tag"},
        {"Run\n\n    bash scripts/x.sh\n", "outside a ```sh block"},
        {"```text\n$ vlx730-update --help\n```\n", "in a ```text block"},
        {"```sh\nvlx730-update \\\n", "not closed"},
        {"```sh\nvlx730-update \\\n```\n", "ends in a continuation"},
    };
    testsupport::ScratchFolder scratch("vlx-docs-marks");
    const auto saved = fs::path(VLX_SOURCE_DIR);
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const fs::path file = scratch.path() / "page.md";
        std::ofstream(file) << text;
        // readPage takes names under the source folder; a relative path from there reaches the scratch file.
        const Page page = readPage(fs::relative(file, saved).string());
        ASSERT_FALSE(page.problems.empty());
        EXPECT_NE(page.problems.front().find(expected), std::string::npos) << page.problems.front();
    }
    // A command carries on across continuations, and its expected exit status is read.
    const fs::path file = scratch.path() / "page.md";
    std::ofstream(file) << "```sh\n# a comment\nvlx730-update \\\n    --bogus   # exit 2\n```\n";
    const Page page = readPage(fs::relative(file, saved).string());
    ASSERT_EQ(page.commands.size(), 1u);
    EXPECT_EQ(page.commands[0].normalized, "vlx730-update --bogus");
    EXPECT_EQ(page.commands[0].expectedExit, 2);
    EXPECT_EQ(page.commands[0].line, 3);
}

// A scratch folder that looks like the checkout: its top-level entries linked, `build` this build.
void linkCheckout(const fs::path& work)
{
    fs::create_directories(work);
    for (const auto& e : fs::directory_iterator(VLX_SOURCE_DIR)) {
        const std::string n = e.path().filename().string();
        if (n == ".git" || n == ".cache" || n.rfind("build", 0) == 0) continue;
        fs::create_directory_symlink(e.path(), work / n);
    }
    fs::create_directory_symlink(VLX_BINARY_DIR, work / "build");
}

// The cluster as a plant's database server, for a page that sets one up.
struct DatabaseServer {
    int port = 0;
    std::string superuserPassword;
};

constexpr char kSuperuserPassword[] = "postgres-Secret-9";

// Runs a page's commands in order in its own scratch folder; returns what went wrong.
std::vector<std::string> runPage(const Page& page, const fs::path& scratch, const std::string& historyServer,
                                 const std::optional<DatabaseServer>& databaseServer)
{
    std::vector<std::string> failures;
    const fs::path work = scratch / "checkout";
    linkCheckout(work);
    for (const char* d : {"home", "config", "state", "runtime"}) fs::create_directories(scratch / d);
    fs::permissions(scratch / "runtime", fs::perms::owner_all);

    std::map<std::string, std::string> env = {
        {"PATH", std::string(VLX_PROGRAM_DIRS) + kStationDir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        // The run's waits 20 times shorter: the read-back still outlasts the virtual unit's
        // 1 s restart, which does not shrink.
        {"VLX730_TIME_SCALE", "10"},
        {"HOME", (scratch / "home").string()},
        {"XDG_CONFIG_HOME", (scratch / "config").string()},
        {"XDG_STATE_HOME", (scratch / "state").string()},
        {"XDG_RUNTIME_DIR", (scratch / "runtime").string()},
        {"LANG", "C.UTF-8"},
    };
    if (!historyServer.empty()) env["VLX730_HISTORY_SERVER"] = historyServer;
    if (databaseServer) {
        env["PGHOST"] = "127.0.0.1";
        env["PGPORT"] = std::to_string(databaseServer->port);
        const fs::path pgpass = scratch / "home" / ".pgpass";
        std::ofstream(pgpass) << "*:*:*:postgres:" << databaseServer->superuserPassword << "\n";
        fs::permissions(pgpass, fs::perms::owner_read | fs::perms::owner_write);
    }
    std::ostringstream prelude;
    prelude << "unset LANGUAGE LC_ALL LC_MESSAGES VLX730_HISTORY_SERVER VLX730_LOCALEDIR VLX730_LOCK_DIR"
               " PGHOST PGPORT PGUSER PGPASSWORD PGDATABASE PGSERVICE\n";
    for (const auto& [key, value] : env) prelude << "export " << key << "='" << value << "'\n";
    prelude << "cd '" << work.string() << "'\n";

    int index = 0;
    for (const auto& c : page.commands) {
        if (elsewhere(c.normalized)) continue;
        const fs::path script = scratch / ("command-" + std::to_string(++index) + ".sh");
        const fs::path output = scratch / ("command-" + std::to_string(index) + ".out");
        std::ofstream(script) << prelude.str() << "set -o pipefail\n" << c.text << "\n";
        const std::string line = "timeout -k 5 60 bash '" + script.string() + "' </dev/null >'" + output.string() + "' 2>&1";
        const int status = std::system(line.c_str());
        const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (exit == c.expectedExit) continue;
        std::string out = testsupport::readFile(output);
        if (out.size() > 4000) out = "...\n" + out.substr(out.size() - 4000);
        failures.push_back(c.page + ":" + std::to_string(c.line) + ": exit " + std::to_string(exit) + ", expected " +
                           std::to_string(c.expectedExit) + "\n" + c.text + "\n--- output ---\n" + out);
    }
    return failures;
}

bool runsHere(const Page& page)
{
    return std::any_of(page.commands.begin(), page.commands.end(), [](const Command& c) { return !elsewhere(c.normalized); });
}

bool anyCommandSays(const Page& page, const char* text)
{
    return std::any_of(page.commands.begin(), page.commands.end(), [&](const Command& c) {
        return !elsewhere(c.normalized) && c.text.find(text) != std::string::npos;
    });
}

bool needsHistoryServer(const Page& page)
{
    return anyCommandSays(page, "VLX730_HISTORY_SERVER");
}

bool setsUpAPlant(const Page& page)
{
    return anyCommandSays(page, "vlx730-update plant ");
}

bool needsServer(const Page& page)
{
    return needsHistoryServer(page) || setsUpAPlant(page);
}

// The pages run side by side, each page's commands in the page's order.
TEST(DocsPages, TheirCommandsRun)
{
    std::vector<Page> pages;
    for (const auto& name : pageNames()) {
        Page page = readPage(name);
        if (runsHere(page)) pages.push_back(std::move(page));
    }
    ASSERT_FALSE(pages.empty());

    testsupport::PostgresCluster cluster;
    std::map<std::string, std::string> servers;
    std::optional<DatabaseServer> databaseServer;
    if (std::any_of(pages.begin(), pages.end(), needsServer)) {
        std::string error;
        if (!cluster.start(error)) {
            if (!testsupport::PostgresCluster::binaryFolder().empty()) FAIL() << error;
            // Without PostgreSQL (as in the plant tests) the pages that need it are left out.
            std::cout << "left out, " << error << ":";
            for (const auto& p : pages)
                if (needsServer(p)) std::cout << " " << p.name;
            std::cout << "\n";
            pages.erase(std::remove_if(pages.begin(), pages.end(), needsServer), pages.end());
        } else {
            for (const auto& p : pages)
                if (needsHistoryServer(p)) servers[p.name] = cluster.connection(cluster.createDatabase());
            const std::string made = cluster.sql(
                "postgres", std::string("CREATE ROLE postgres SUPERUSER LOGIN PASSWORD '") + kSuperuserPassword + "'");
            if (!made.empty()) FAIL() << made;
            databaseServer = DatabaseServer{cluster.port(), kSuperuserPassword};
        }
    }

    testsupport::ScratchFolder scratch("vlx-docs");
    std::vector<std::vector<std::string>> failures(pages.size());
    std::vector<double> seconds(pages.size());
    // Every page at once: even on a loaded 2-core machine that is quickest, as the runs
    // mostly wait on the virtual units.
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pages.size(); ++i) {
        threads.emplace_back([&, i] {
            const auto t0 = std::chrono::steady_clock::now();
            const fs::path folder = scratch.path() / ("page-" + std::to_string(i));
            failures[i] = runPage(pages[i], folder, servers.count(pages[i].name) ? servers.at(pages[i].name) : "",
                                  setsUpAPlant(pages[i]) ? databaseServer : std::nullopt);
            seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < pages.size(); ++i) {
        std::cout << pages[i].name << ": " << std::fixed << std::setprecision(1) << seconds[i] << " s\n";
        for (const auto& f : failures[i]) ADD_FAILURE() << f;
    }
}

} // namespace
