#pragma once
#include <cstdint>

// Finds the port of the single connected unit: the port number (1..256), -1 when none was
// found (or the library's check failed), -2 when several were found. Logs what it found.
int32_t FindConnectedUnitPort();
