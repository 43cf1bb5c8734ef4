#pragma once
// The operators' names used before on this station, newest first, for the lot dialog to
// offer: one name a line in $XDG_STATE_HOME/vlx730/station-operators (~/.local/state when
// unset). A name the lot rule would refuse (a line written by hand) is skipped.
#include <cstddef>
#include <string>
#include <vector>

// The longest list kept; the oldest names go first.
inline constexpr size_t kMaxOperatorNames = 30;

std::string operatorNamesPath();

// The names of `path`, newest first; none when it cannot be read.
std::vector<std::string> readOperatorNames(const std::string& path);

// Puts `name` first in `path`'s list (once), keeping at most kMaxOperatorNames. The list is
// written to a file beside it and renamed over it, so that a crash leaves the old one whole.
// False with `error` set when it cannot be written.
bool rememberOperatorName(const std::string& path, const std::string& name, std::string& error);
