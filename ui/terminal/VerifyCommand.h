#pragma once
// `vlx730-update verify --package DIR`: checks a package's manifest, its signature and the
// files it lists against the trusted keys, without a unit, and says what it found.
#include "app/PackageCheck.h"
#include "app/PackageFolder.h"
#include "ui/terminal/TerminalOptions.h"
#include "trust/PackagePolicy.h"

#include <string>

// The verdict as one JSON object.
std::string verifyVerdictJson(const std::string& folder, const vlxtrust::PackageVerdict& verdict,
                              const vlxtrust::TrustedKeys& keys);

// The command; exit status 0 accepted, 2 refused.
int runVerifyCommand(const TerminalOptions& opts);
