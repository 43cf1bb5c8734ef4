#pragma once
// Puts a recording in front of both device libraries' tables for its lifetime: every call of
// the USB-serial library and the command-channel library goes on to the table that was in
// place before, and what it carried (frames, opens, closes, hang-ups, the units listed) is
// written to the recording. One tap at a time in a process.
#include "record/SessionRecording.h"

namespace vlxrec {

class LinkTap {
public:
    explicit LinkTap(SessionRecording& recording);
    ~LinkTap();
    LinkTap(const LinkTap&) = delete;
    LinkTap& operator=(const LinkTap&) = delete;
};

} // namespace vlxrec
