/*
 * Writes a session as one JSON object per line. create() opens the file and writes the header;
 * after that frames, link events and notes all end in writeLine, which stamps them with kind and
 * time and appends them under the lock. A failed write does not interrupt the caller: it is
 * remembered in m_failed and shows in what flush() returns. Frames stay in the stdio buffer until
 * something flushes it.
 */
#include "record/SessionRecording.h"

#include "platform/Clock.h"
#include "platform/ProgramInfo.h"
#include "record/FrameText.h"
#include "record/ImageBlockFrame.h"
#include "record/SecretRedaction.h"

#include <cerrno>
#include <cstring>

namespace vlxrec {

std::string_view linkName(Link link) { return link == Link::Serial ? kSerialLink : kCommandLink; }

std::unique_ptr<SessionRecording> SessionRecording::create(const std::string& path, const RecordingStart& start,
                                                           std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The constructor is private, hence `new` rather than make_unique. From here on the object
    // owns the file, so the failure return below closes it too.
    std::unique_ptr<SessionRecording> recording(new SessionRecording(path, file, start.includeImage));
    picojson::array secrets;
    for (const auto& name : secretParameters()) secrets.emplace_back(name);
    recording->writeLine({{"format", picojson::value(std::string(kFormatName))},
                          {"version", picojson::value(static_cast<double>(kFormatVersion))},
                          {"program", picojson::value(start.program)},
                          {"program_version", picojson::value(std::string(vlx::projectVersion()))},
                          {"command", picojson::value(start.command)},
                          {"started_utc", picojson::value(start.startedUtc)},
                          {"image", picojson::value(start.includeImage)},
                          {"time_scale", picojson::value(start.timeScale)},
                          {"redacts", picojson::value(secrets)},
                          {"marker", picojson::value(std::string(kRedactedMarker))}},
                         kHeader);
    // A short header normally only reaches the stdio buffer, so a full disk, for one, would go
    // unnoticed without this flush.
    if (!recording->flush()) {
        error = path + ": the header could not be written";
        return nullptr;
    }
    return recording;
}

// Takes over `file`, which must not be null, since the destructor closes it. The moment of
// construction is time zero for each line's t_us.
SessionRecording::SessionRecording(std::string path, FILE* file, bool includeImage)
    : m_path(std::move(path)), m_file(file), m_includeImage(includeImage), m_startUs(vlx::clock().monotonicUs())
{
}

SessionRecording::~SessionRecording()
{
    flush();
    std::fclose(m_file);
}

// `this->` is needed: the parameter `frame` hides the method of that name.
void SessionRecording::sent(Link link, std::span<const uint8_t> frame) { this->frame(link, kSent, frame); }

void SessionRecording::received(Link link, std::span<const uint8_t> bytes) { this->frame(link, kReceived, bytes); }

// `bytes` should be exactly one whole frame, because redactSecrets finds parameters only in a span
// whose length field matches its size.
void SessionRecording::frame(Link link, std::string_view kind, std::span<const uint8_t> bytes)
{
    picojson::object line{{"link", picojson::value(std::string(linkName(link)))}};
    // This relies on isImageBlock accepting only spans at least as long as prefix and checksum
    // together; with a shorter one the unsigned subtraction for "omitted" would wrap.
    if (!m_includeImage && isImageBlock(bytes)) {
        line["bytes"] = picojson::value(frameText(bytes.first(kBlockKeptPrefix)));
        line["omitted"] = picojson::value(static_cast<double>(bytes.size() - kBlockKeptPrefix - kBlockChecksum));
        line["tail"] = picojson::value(frameText(bytes.last(kBlockChecksum)));
        writeLine(std::move(line), kind);
        return;
    }
    const RedactedFrame redacted = redactSecrets(bytes);
    line["bytes"] = picojson::value(frameText(redacted.bytes));
    if (!redacted.replaced.empty()) {
        picojson::array names;
        for (const auto& name : redacted.replaced) names.emplace_back(name);
        line["redacted"] = picojson::value(names);
    }
    writeLine(std::move(line), kind);
}

void SessionRecording::linkEvent(Link link, std::string_view kind, picojson::object fields)
{
    // Set last, so it overrides a "link" the caller may have put in `fields`.
    fields["link"] = picojson::value(std::string(linkName(link)));
    writeLine(std::move(fields), kind);
    // A few per run: what came before a close or a hang-up is on disk should the program die.
    if (kind == kClose || kind == kHangUp) flush();
}

void SessionRecording::note(std::string_view kind, picojson::object fields)
{
    writeLine(std::move(fields), kind);
    flush();   // what the program adds is rare and worth having on disk at once
}

// The time is taken under the same lock as the write, so lines from several threads stand in the
// file in time order. If the recording began at 5000000 and the clock now reads 5001500, t_us is
// 1500. The header carries no time.
void SessionRecording::writeLine(picojson::object line, std::string_view kind)
{
    std::lock_guard guard(m_lock);
    line["ev"] = picojson::value(std::string(kind));
    if (kind != kHeader) line["t_us"] = picojson::value(static_cast<double>(vlx::clock().monotonicUs() - m_startUs));
    // serialize() escapes line breaks inside strings, so an object never spreads over two lines.
    const std::string text = picojson::value(std::move(line)).serialize() + "\n";
    if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) m_failed = true;
}

// Takes m_lock, which is not recursive, so it must be called only after writeLine has returned. A
// later success does not clear an earlier failure.
bool SessionRecording::flush()
{
    std::lock_guard guard(m_lock);
    if (std::fflush(m_file) != 0) m_failed = true;
    return !m_failed;
}

} // namespace vlxrec
