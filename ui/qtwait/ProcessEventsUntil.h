#pragma once
// Lets a Qt program work on its events until a condition holds: for the window tests and the
// tools that drive a window without a user.
#include <functional>

// Processes events until `condition` holds or `timeoutMs` has passed; returns the condition.
bool processEventsUntil(const std::function<bool()>& condition, int timeoutMs);
