#pragma once
// Command line of vlx730-update: the update run (and station) options, the history command,
// the fleet command, the verify command and the info command.
#include "cmdline/OptionTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TerminalOptions {
    std::string packageDir;   // empty: the program's own folder
    bool json = false;
    int verifyRetries = 0;    // Yes answers to version questions when stdin is not a terminal
    int checkRetries = 0;     // Yes answers to settings-check questions when stdin is not a terminal
    std::string serial;       // 8 hexadecimal digits: update only this unit; empty: the one unit attached
    bool station = false;     // update unit after unit until interrupted
    int gang = 0;             // with station: this many units at once, each in a worker process; 0: one after another
    int slot = 0;             // the gang station's slot this process runs for (1 to 64); 0: none
    int attempt = 0;          // this unit's run number at the station, for its record; 0: counted here
    std::string historyPath;  // empty: the default history database
    bool noHistory = false;
    std::optional<std::string> historyServer;   // --history-server: the plant's server ("" none)
    std::string expectSha256; // 64 lowercase hexadecimal digits, or empty
    bool allowDowngrade = false;   // a package older than the unit's firmware may be sent
    int64_t releaseId = 0;    // a gang worker: the plant server's release whose image it sends; 0: none
    int imageFd = -1;         // a gang worker: the sealed image its station hands it; -1: read the file
    bool progressJson = false;
    bool help = false;
    bool version = false;

    // The "history" command.
    bool historyCommand = false;
    std::string since;        // ISO 8601 date or date-time (UTC), normalised to "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string server;       // --server: list the plant's server instead of the local history
    bool serverFromSettings = false;   // --server without a value: the station's setting
    bool retry = false;       // with --spool: send the rejected records again
    bool flush = false;       // send the waiting records now
    std::string host;         // only records of this station host
    bool failedOnly = false;  // only runs that ended without a confirmed update
    bool csv = false;         // history: the records as CSV, as the station window exports them
    bool spool = false;       // only local records not yet forwarded to the plant's server
    // A recall (history --server): only the runs that sent this release, control file version
    // or image (its SHA-256, or the first 8 or more of its hex digits, lower case).
    std::optional<int64_t> recallRelease;
    std::string recallVersion;
    std::string recallImageSha256;

    // The "verify" command: checks a package's signature and manifest (packageDir).
    bool verifyCommand = false;
    // --trusted-keys (runs, stations and verify): the only folder of trusted keys; empty: the defaults.
    std::string trustedKeysDir;
    // A station that takes its release from the plant's server (--release-from-server, or
    // release-from-server = yes in station.conf), for its group (--group, or group = G).
    bool releaseFromServer = false;
    std::string group;
    std::string lot;          // --lot: the production lot the records carry; empty: none
    std::string workOrder;    // --work-order: the work order the records carry; empty: none
    std::string operatorName; // --operator: the operator's name the records carry; empty: none

    // The "fleet" command: each unit with its last confirmed firmware, from the plant's
    // server (server / serverFromSettings as for history; neither: the station's setting).
    bool fleetCommand = false;
    std::string notOnVersion;              // only units whose last confirmed run did not send it
    std::optional<int64_t> notOnRelease;   // only units whose last confirmed run was not of it

    // --record FILE (runs and info): every frame of the session and what happened on the
    // links, written to FILE; at a station FILE is a folder with one file per unit's run.
    std::string recordPath;
    bool recordImage = false;   // --record-image: the recording keeps the image's bytes too

    // The "info" command: shows the connected units (serial: only that one) and changes nothing.
    bool infoCommand = false;
};

// The tables of the command lines: the update run (and station), `history`, `fleet`, `verify`
// and `info`.
// Each parses its arguments and writes its part of --help.
const vlxcli::OptionTable<TerminalOptions>& terminalOptionTable();
const vlxcli::OptionTable<TerminalOptions>& historyOptionTable();
const vlxcli::OptionTable<TerminalOptions>& fleetOptionTable();
const vlxcli::OptionTable<TerminalOptions>& verifyOptionTable();
const vlxcli::OptionTable<TerminalOptions>& infoOptionTable();

// Parses the arguments (without argv[0]). On a usage error returns nothing and sets error
// (one line, naming what is wrong).
std::optional<TerminalOptions> ParseTerminalOptions(const std::vector<std::string>& args, std::string& error);

// The usage text, made from the option tables.
std::string terminalUsage();
// The usage text of the history command alone (`vlx730-update history --help`).
std::string historyUsage();
// The usage text of the fleet command alone (`vlx730-update fleet --help`).
std::string fleetUsage();
// The usage text of the verify command alone (`vlx730-update verify --help`).
std::string verifyUsage();
// The usage text of the info command alone (`vlx730-update info --help`).
std::string infoUsage();
