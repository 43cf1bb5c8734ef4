#pragma once
// --record FILE: the recording of a run's or an info command's session, with both links
// tapped while it lasts, and the lines the program adds at the end (the package it sent and
// how the run ended).
#include "app/PackageCheck.h"
#include "record/LinkTap.h"
#include "record/SessionRecording.h"
#include "station/RunRecord.h"

#include <filesystem>
#include <memory>
#include <string>

class RecordedSession {
public:
    // Creates the file and taps the links; nullptr with `error` set when it cannot be written.
    // `path` naming a folder (a station's, a gang worker's) gets a file of its own in it.
    static std::unique_ptr<RecordedSession> start(const std::string& path, const std::string& command,
                                                  bool includeImage, std::string& error);
    ~RecordedSession();

    // The package's files as its manifest lists them, with their digests, and its signer.
    void notePackage(const PackageCheck& check, const std::filesystem::path& folder);
    // How the run ended: its record's outcome, reason and status, and the exit status.
    void noteRun(const RunRecord& record, int exitStatus);
    // An info command's end: its exit status.
    void noteExit(int exitStatus);
    // False when any part of the file could not be written. A file made in a folder is named
    // after its start and, once known, the unit's serial number and the slot that ran it.
    bool finish(const std::string& serial = "", int slot = 0);
    // Removes the file (a station's repeated refusal, which it does not report either).
    void discard();
    const std::string& path() const { return m_recording->path(); }

private:
    RecordedSession(std::unique_ptr<vlxrec::SessionRecording> recording, std::string stem);
    std::unique_ptr<vlxrec::SessionRecording> m_recording;
    std::unique_ptr<vlxrec::LinkTap> m_tap;
    std::string m_stem;   // in a folder: the file's name without its serial and ending
};
