/*
 * Keeps one session's recording: the file is named and opened first, the links are tapped from
 * then on, closing notes are added, and the session ends by keeping or removing the file. The tap
 * writes through a reference to the recording, so it goes first at every end, before the last
 * flush. Notes go straight to the recording and do not pass through the tap.
 */
#include "ui/terminal/RecordedSession.h"

#include "platform/Clock.h"
#include "platform/UtcTime.h"
#include "trust/Digests.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr const char* kRecordingEnding = ".jsonl";

picojson::value optionalText(const std::optional<std::string>& text)
{
    // An absent text becomes JSON null, which keeps it apart from a text that is there but empty.
    return text ? picojson::value(*text) : picojson::value();
}

} // namespace

std::unique_ptr<RecordedSession> RecordedSession::start(const std::string& path, const std::string& command,
                                                        bool includeImage, std::string& error)
{
    vlxrec::RecordingStart start{"vlx730-update", command, includeImage, vlx::formatUtcMs(vlx::clock().wallMs())};
    std::string file = path;
    std::string stem;
    std::error_code ignored;
    // With the error_code form nothing is thrown: a path that does not exist yet counts as no
    // folder and is taken as the file's own name.
    if (std::filesystem::is_directory(path, ignored)) {
        // "2027-01-03T01-02-03.250Z-<pid>": colons are awkward in file names, the process id
        // keeps two workers that start in the same millisecond apart.
        stem = start.startedUtc;
        std::replace(stem.begin(), stem.end(), ':', '-');
        stem += "-" + std::to_string(::getpid());
        file = (std::filesystem::path(path) / (stem + kRecordingEnding)).string();
    }
    // A replay of a run whose waits were shortened must not shorten them again.
    if (const char* scale = std::getenv("VLX730_TIME_SCALE"); scale && *scale)
        start.timeScale = std::max(1.0, std::strtod(scale, nullptr));
    auto recording = vlxrec::SessionRecording::create(file, start, error);
    if (!recording) return nullptr;
    // The stem is still empty unless `path` named a folder; finish() relies on that to leave a
    // name the caller chose alone.
    return std::unique_ptr<RecordedSession>(new RecordedSession(std::move(recording), stem));
}

// The tap is built from the member, as the parameter has been moved from by then. This needs
// m_recording declared before m_tap, since members are initialized in the order of declaration.
RecordedSession::RecordedSession(std::unique_ptr<vlxrec::SessionRecording> recording, std::string stem)
    : m_recording(std::move(recording)), m_tap(std::make_unique<vlxrec::LinkTap>(*m_recording)), m_stem(std::move(stem))
{
}

// The explicit reset keeps the tap from outliving the recording even if the members are ever
// reordered.
RecordedSession::~RecordedSession() { m_tap.reset(); }

void RecordedSession::notePackage(const PackageCheck& check, const std::filesystem::path& folder)
{
    picojson::array files;
    for (const auto& file : check.verdict.files) {
        // Hashed from the folder as it is now. A file that yields no digest is still listed, with
        // a null sha256 next to its state.
        const auto digest = vlxtrust::sha256HexOfFile(folder / file.name);
        files.push_back(picojson::value(picojson::object{
            {"name", picojson::value(file.name)},
            {"state", picojson::value(vlxtrust::fileStateName(file.state))},
            {"sha256", optionalText(digest)},
        }));
    }
    const auto& v = check.verdict;
    m_recording->note(vlxrec::kPackage,
                      {{"files", picojson::value(files)},
                       {"signed", picojson::value(v.signedPackage)},
                       {"signer_key_id", v.signerKeyId.empty() ? picojson::value() : picojson::value(v.signerKeyId)},
                       {"signer_comment", v.trustedComment.empty() ? picojson::value() : picojson::value(v.trustedComment)}});
}

void RecordedSession::noteRun(const RunRecord& record, int exitStatus)
{
    // A run that has no reason of its own reports its refusal as the reason; with neither, the
    // field is null.
    m_recording->note(vlxrec::kOutcome,
                      {{"outcome", picojson::value(record.outcome)},
                       {"reason", optionalText(record.reason ? record.reason : record.refusal)},
                       {"detail", optionalText(record.detail)},
                       {"status", record.status ? picojson::value(static_cast<double>(*record.status)) : picojson::value()},
                       {"serial", picojson::value(record.serial)},
                       {"control_version", picojson::value(record.controlVersion)},
                       {"image_sha256", picojson::value(record.imageSha256)},
                       {"image_size", picojson::value(static_cast<double>(record.imageSize))},
                       {"exit_status", picojson::value(static_cast<double>(exitStatus))}});
}

void RecordedSession::noteExit(int exitStatus)
{
    // Same kind of line as noteRun() writes, with the exit status as its only field, since an info
    // command has no run record.
    m_recording->note(vlxrec::kOutcome, {{"exit_status", picojson::value(static_cast<double>(exitStatus))}});
}

void RecordedSession::discard()
{
    m_tap.reset();
    m_recording->flush();
    std::error_code ignored;
    std::filesystem::remove(m_recording->path(), ignored);
}

bool RecordedSession::finish(const std::string& serial, int slot)
{
    m_tap.reset();
    const bool written = m_recording->flush();
    // A rename needs a file made in a folder and something to add. Stem
    // "2027-01-03T01-02-03.250Z-4711" with slot 2 and serial "A17" becomes
    // "2027-01-03T01-02-03.250Z-4711-slot2-A17.jsonl"; slot 0 means no slot.
    if (m_stem.empty() || (serial.empty() && slot == 0)) return written;
    const std::filesystem::path from = m_recording->path();
    std::string name = m_stem;
    if (slot > 0) name += "-slot" + std::to_string(slot);
    if (!serial.empty()) name += "-" + serial;
    std::error_code failed;
    std::filesystem::rename(from, from.parent_path() / (name + kRecordingEnding), failed);
    // A failed rename gives false too, although the recording itself may have been written in
    // full.
    return written && !failed;
}
