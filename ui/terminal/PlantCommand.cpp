#include "ui/terminal/PlantCommand.h"

#include "cmdline/OptionTable.h"
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "station/ExitStatus.h"
#include "station/PlantConnection.h"
#include "station/PlantSetup.h"
#include "ui/terminal/ReleaseCommand.h"
#include "ui/terminal/ServerChoice.h"

#include <cstdio>
#include <optional>

namespace {

constexpr int kDone = 0;
// A set-up migrates the tables in one transaction: it gets more time than a single exchange.
constexpr int kSetUpTimeoutMs = 60'000;
constexpr int kServerTimeoutMs = 10'000;

const char kUsage[] =
    "Usage: vlx730-update plant setup --server OWNER_URL\n"
    "       vlx730-update plant add-station NAME --group G [--certificate] --server OWNER_URL\n"
    "       vlx730-update plant add-desk NAME [--certificate] --server OWNER_URL\n"
    "       vlx730-update plant add-reader NAME [--certificate] --server OWNER_URL\n"
    "       vlx730-update plant check [--server URL]\n"
    "\n";

const char kIntro[] =
    "plant: sets up the plant's PostgreSQL server (the history and release tables and the\n"
    "rights of stations, desks and readers), makes its logins and checks it.\n";

struct Options {
    std::string server;
    std::string group;
    std::vector<std::string> words;
    bool certificate = false;
    bool help = false;
};

using Option = vlxcli::Option<Options>;

Option command(const char* name, const char* value, const char* help)
{
    return {name, value, help};
}

const vlxcli::OptionTable<Options>& plantOptionTable()
{
    static const vlxcli::OptionTable<Options> table = [] {
        vlxcli::OptionTable<Options> t;
        t.options = {
            vlxcli::text("--server", "URL", &Options::server,
                         "the plant's server: the owner's login for setup and add-*; for check any\n"
                         "login (default: the history server of this machine)"),
            command("setup", nullptr,
                    "create or bring up to date the tables and give the rights, in one\n"
                    "transaction; again, it changes nothing"),
            command("add-station", "NAME", "a station's login, registered in its group"),
            vlxcli::valued<Options>("--group", "G", "the station's group (only a desk moves it later)",
                                    [](Options& o, const std::string& v, const vlxcli::Wording&) {
                                        if (!isGroupName(v))
                                            return "plant: --group: \"" + v +
                                                   "\" is no group name (1 to 64 letters, digits, - _ .)";
                                        o.group = v;
                                        return std::string();
                                    }),
            command("add-desk", "NAME", "a release manager's login"),
            command("add-reader", "NAME", "a reader's login (quality engineers)"),
            vlxcli::flag("--certificate", &Options::certificate,
                         "the login has no password: it logs in with a client certificate"),
            command("check", nullptr, "compare the server's tables, versions and rights with this program's"),
            vlxcli::helpOption<Options>(nullptr),
        };
        t.word = [](Options& o, const std::string& word) {
            o.words.push_back(word);
            return std::string();
        };
        // The errors of this command are in English whatever the locale, as release's.
        t.unknownArgument = "plant: unknown argument: %s";
        t.needsValue = "plant: %s needs a value";
        return t;
    }();
    return table;
}

struct Command {
    std::string name;
    std::string login;   // add-*'s NAME
    std::optional<PlantLoginKind> kind;
};

std::optional<Command> parse(const Options& o, std::string& error)
{
    if (o.words.empty()) {
        error = "plant needs setup, add-station NAME, add-desk NAME, add-reader NAME or check";
        return std::nullopt;
    }
    Command c{o.words[0], {}, {}};
    if (c.name == "add-station") c.kind = PlantLoginKind::Station;
    else if (c.name == "add-desk") c.kind = PlantLoginKind::Desk;
    else if (c.name == "add-reader") c.kind = PlantLoginKind::Reader;
    else if (c.name != "setup" && c.name != "check") {
        error = "plant: unknown command: " + c.name;
        return std::nullopt;
    }
    if (o.words.size() != (c.kind ? 2u : 1u)) {
        error = c.kind ? "plant " + c.name + " needs one NAME" : "plant: unexpected argument: " + o.words.back();
        return std::nullopt;
    }
    if (c.kind) c.login = o.words[1];
    if (c.kind == PlantLoginKind::Station && o.group.empty()) {
        error = "plant add-station needs --group G";
        return std::nullopt;
    }
    if (c.kind != PlantLoginKind::Station && !o.group.empty()) {
        error = "plant " + c.name + ": --group belongs to add-station";
        return std::nullopt;
    }
    if (!c.kind && o.certificate) {
        error = "plant " + c.name + ": --certificate belongs to add-station, add-desk and add-reader";
        return std::nullopt;
    }
    // The machine's history server is a station's login, never the owner's.
    if (c.name != "check" && o.server.empty()) {
        error = "plant " + c.name + " needs --server OWNER_URL (the tables' owner's login)";
        return std::nullopt;
    }
    return c;
}

int refuse(const std::string& why)
{
    std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(why).c_str());
    return kExitRefused;
}

int runCheck(const std::string& connection)
{
    std::string error;
    std::printf("plant server %s\n", vlx::shownText(describeServer(connection)).c_str());
    const auto findings = checkPlant(connection, kServerTimeoutMs, error);
    if (!findings) {
        std::printf("unchecked: %s\n", vlx::shownText(error).c_str());
        return kExitPlantUnchecked;
    }
    bool differs = false, unchecked = false;
    for (const auto& f : *findings) {
        const char* word = f.kind == PlantFinding::Kind::Ok ? "ok" : f.kind == PlantFinding::Kind::Differs ? "differs" : "unchecked";
        differs = differs || f.kind == PlantFinding::Kind::Differs;
        unchecked = unchecked || f.kind == PlantFinding::Kind::Unchecked;
        std::printf("%s: %s\n", word, vlx::shownText(f.text).c_str());
    }
    if (differs) return kExitPlantDiffers;
    if (unchecked) {
        std::printf("%s", vlx::Translate("not every check could be made: this is no all-clear (check as the tables' owner)\n").c_str());
        return kExitPlantUnchecked;
    }
    return kDone;
}

int runAdd(const Command& c, const Options& o)
{
    std::string error;
    const auto login = addPlantLogin(o.server, *c.kind, c.login, o.group, o.certificate, kServerTimeoutMs, error);
    if (!login) return refuse("plant " + c.name + ": " + error);
    std::printf("%s", vlx::formatNarrow(vlx::Translate("login %s made in %s\n").c_str(), login->role.c_str(),
                                        groupRoleOf(*c.kind))
                          .c_str());
    if (c.kind == PlantLoginKind::Station)
        std::printf("%s", vlx::formatNarrow(vlx::Translate("registered in the group %s\n").c_str(), o.group.c_str()).c_str());
    if (login->password) {
        std::printf("%s", vlx::formatNarrow(vlx::Translate("password (shown this once, %d bits from /dev/urandom): %s\n").c_str(),
                                            login->passwordBits, login->password->c_str())
                              .c_str());
    } else {
        std::printf("%s", vlx::formatNarrow(
                              vlx::Translate("no password: it logs in with a client certificate whose CN is %s. The server's\n"
                                             "pg_hba.conf needs a line such as\n"
                                             "    hostssl all %s 0.0.0.0/0 cert\n"
                                             "and postgresql.conf ssl = on, with ssl_ca_file the CA that signs the certificates.\n")
                                  .c_str(),
                              login->role.c_str(), login->role.c_str())
                              .c_str());
    }
    if (c.kind == PlantLoginKind::Station) {
        // The line for the station's station.conf (chmod 600 when it holds the password).
        const std::string conf = login->password ? login->connection : login->connection + " sslmode=verify-full";
        std::printf("history-server = %s\n", conf.c_str());
    } else {
        std::printf("server: %s\n", login->connection.c_str());
    }
    return kDone;
}

} // namespace

std::string plantUsage()
{
    return kUsage + vlx::Translate(kIntro) + vlxcli::optionHelp(plantOptionTable().options);
}

int runPlantCommand(const std::vector<std::string>& args)
{
    Options o;
    std::string error;
    std::optional<Command> c;
    if (vlxcli::parseOptions(plantOptionTable(), args, 0, o, error) && !o.help) c = parse(o, error);
    if (o.help && error.empty()) {
        std::fputs(plantUsage().c_str(), stdout);
        return kDone;
    }
    if (!c) {
        std::fprintf(stderr, "vlx730-update: %s (vlx730-update plant --help)\n", error.c_str());
        return kExitRefused;
    }
    if (c->name == "check") {
        const auto connection = givenOrMachineServer(o.server, "plant check", error);
        if (!connection) return refuse(error);
        return runCheck(*connection);
    }
    if (c->kind) return runAdd(*c, o);
    const auto report = setUpPlant(o.server, kSetUpTimeoutMs, error);
    if (!report) return refuse("plant setup: " + error);
    std::printf("plant server %s\n", vlx::shownText(describeServer(o.server)).c_str());
    for (const auto& line : report->lines) std::printf("%s\n", vlx::shownText(line).c_str());
    return kDone;
}
