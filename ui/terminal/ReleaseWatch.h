#pragma once
// `vlx730-update release watch`: prints every change of every release as the server keeps
// it in its log, the moment the server notifies it (the notifications the stations listen
// to), one line or JSON object per change. A lost server is tried again every second, as a
// station's follower does, and the changes made meanwhile are printed once it answers: none
// is left out, none printed twice. It runs until it is stopped.
#include <string>

// Watches the server of `connection`; returns only when its tables keep no log (exit status
// 2, having said why).
int watchReleases(const std::string& connection, bool json);
