#pragma once
// Settings of a virtual unit that the settings check after a run looks at.
#include "sim/VirtualUnit.h"

namespace testsupport {

// A unit that sends over HTTP (RNSRV's interval set) and over FTP (RCURP on its route, RWARP
// off): both at once, which the check after a run warns of.
inline vlxsim::Knobs httpAndFtpBothOn()
{
    vlxsim::Knobs knobs;
    knobs.settings["RNSRV"]["HTTPINT"] = "60";
    knobs.settings["RCURP"]["ENABLE"] = "1";
    knobs.settings["RCURP"]["ROUTE"] = "1";
    knobs.settings["RWARP"]["ENABLE"] = "0";
    return knobs;
}

} // namespace testsupport
