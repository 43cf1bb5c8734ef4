#pragma once
// Command line of vlx730-sim: the units to put on the test bed, their knobs, the outputs
// to write when the command ends, and the command.
#include "sim/VirtualUnit.h"

#include <map>
#include <string>
#include <vector>

namespace vlxsim {

struct SimOptions {
    std::vector<UnitIdentity> units{UnitIdentity{}};
    Knobs knobs;                       // applied to every unit
    int foreignDevices = 0;
    int foreignOnRestart = 0;          // foreign gadgets that plug in when a unit goes away
    bool gadget = false;               // units as USB gadgets on the real kernel
    std::string foreignLog;            // write what the foreign gadgets received here
    bool inTurn = false;               // units plugged in one after another
    int inTurnQuietMs = -1;            // a unit that talked and then stayed quiet this long is done;
                                       // -1 until parsed: then --in-turn-quiet, else defaultInTurnQuietMs()
    bool interruptWhenDone = false;    // with inTurn: SIGINT to the command once the last unit is gone
    int replugs = 0;                   // with inTurn: a unit done is pulled and plugged in again this often
    std::map<uint32_t, int> failBlock; // unit serial -> block index it rejects on every try
    std::string saveImage;             // write the first unit's reassembled image here
    std::string expectImage;           // the first unit's image (and any other unit's that got blocks) must be this file
    std::string frameLog;              // write every received frame here
    std::string portLog;               // write each unit's opens and closes of its USB-serial tty here
    std::string replay;                // the unit answers from this recording
    bool replayLoose = false;          // with replay: retries and timing may differ
    std::vector<std::string> command;  // after "--"
    bool help = false;
    bool version = false;
};

// The quiet time that ends a unit's turn when --in-turn-quiet is not given: longer than the
// longest quiet stretch of a healthy run. The run's pauses (5 s before the restart request,
// 10 s after it) shrink with VLX730_TIME_SCALE (`timeScale`, null when unset), never under a
// second here so that a busy machine's gaps do not end a turn; the unit's own time away for
// its restart (`restartDownMs`) does not shrink, and the read-back comes only after it.
int defaultInTurnQuietMs(const char* timeScale, int restartDownMs);

// Parses argv; on a bad option fills `error` and returns false.
bool parseSimOptions(int argc, char** argv, SimOptions& out, std::string& error);

// The --help text; the man page is rendered from it, so every option is listed here.
std::string simUsage();

} // namespace vlxsim
