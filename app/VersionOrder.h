#pragma once
// The order of firmware versions such as "1.9" and "1.10": part by part, parts separated by
// '.', numerically where both parts are numbers (so 1.10 is newer than 1.9, and 1.00 is the
// same as 1.0), otherwise by their text. A version that runs out of parts first is older,
// unless every part the other has beyond it is a zero ("1.0" and "1.0.0" are the same).
#include <string_view>

// Negative when `a` is older than `b`, 0 when they are the same version, positive when newer.
int compareFirmwareVersions(std::string_view a, std::string_view b);
