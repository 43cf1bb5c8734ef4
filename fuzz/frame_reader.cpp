// Reassembly of T-command frames from the pieces in which a tty delivers them: probeTFrame,
// FrameReader::readReply (the USB-serial link) and FrameReader::readFrame (the command
// channel), over a scripted port.
//
// Input: four operation bytes, then arrivals. An operation byte with bit 7 set is a
// readFrame with a capacity taken from the other bits, else a readReply with a buffer size
// taken from them; the operations are used in turn until the reader has nothing more to
// give. Each arrival is a control byte: 0 a quiet wait, 0xFF a failure of the port, any
// other value n the next n bytes of the input as one piece (a quiet wait when none are left).
#include "FakeTtyPort.h"
#include "FuzzCheck.h"
#include "platform/FrameReader.h"
#include "platform/TFrameSize.h"

#include <algorithm>
#include <memory>
#include <optional>

using vlx::FrameReader;
using vlx::TFrameSize;
using vlx::TtyPort;

namespace {

std::optional<std::pair<size_t, size_t>> layoutOf(uint8_t type)
{
    switch (type) {
    case '1': return std::pair<size_t, size_t>{3, 1};
    case '2': return std::pair<size_t, size_t>{4, 2};
    case '4': return std::pair<size_t, size_t>{6, 4};
    case 'E': return std::pair<size_t, size_t>{6, 0};
    default: return std::nullopt;
    }
}

// probeTFrame on every prefix of the first bytes: the answer only ever firms up, and a known
// size is the header, the declared payload and the checksum.
void checkProbe(const std::vector<uint8_t>& stream)
{
    std::optional<TFrameSize> settled;
    for (size_t n = 0; n <= std::min<size_t>(stream.size(), 8); ++n) {
        const TFrameSize probe = vlx::probeTFrame(std::span<const uint8_t>(stream.data(), n));
        if (settled) {
            FUZZ_CHECK(probe.kind == settled->kind && probe.size == settled->size);
            continue;
        }
        if (probe.kind == TFrameSize::Kind::NeedMore) {
            FUZZ_CHECK(n < 6 && (n == 0 || stream[0] == 'T'));
            continue;
        }
        settled = probe;
        const auto layout = n >= 2 && stream[0] == 'T' ? layoutOf(stream[1]) : std::nullopt;
        if (probe.kind == TFrameSize::Kind::NotFrame) {
            FUZZ_CHECK(!layout);
        } else {
            FUZZ_CHECK(layout && n == layout->first);
            uint64_t length = 0;
            for (size_t i = layout->first; i-- > 2;) length = (length << 8) | stream[i];
            FUZZ_CHECK(probe.size == layout->first + length + layout->second);
        }
    }
}

// Where a piece the reader returned lies in the byte stream, at or behind `floor`.
std::optional<size_t> locate(const std::vector<uint8_t>& stream, size_t floor, const std::vector<uint8_t>& piece)
{
    if (floor > stream.size()) return std::nullopt;
    const auto from = stream.begin() + static_cast<std::ptrdiff_t>(floor);
    const auto at = std::search(from, stream.end(), piece.begin(), piece.end());
    if (at == stream.end() && !piece.empty()) return std::nullopt;
    return static_cast<size_t>(at - stream.begin());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::ByteSource in(data, size);
    uint8_t ops[4];
    for (auto& op : ops) op = in.next();

    auto& script = fuzz::portScript();
    script = fuzz::PortScript{};
    std::vector<uint8_t> stream;
    while (in.left() > 0) {
        const uint8_t ctl = in.next();
        fuzz::Arrival arrival;
        if (ctl == 0xFF) {
            arrival.kind = fuzz::Arrival::Kind::Gone;
        } else if (ctl != 0 && in.left() > 0) {
            const auto piece = in.take(ctl);
            arrival.kind = fuzz::Arrival::Kind::Bytes;
            arrival.bytes.assign(piece.begin(), piece.end());
            stream.insert(stream.end(), piece.begin(), piece.end());
        }
        script.arrivals.push_back(std::move(arrival));
    }
    checkProbe(stream);

    std::unique_ptr<TtyPort> port;
    TtyPort::open("scripted", 115200, port);
    FrameReader reader(*port);

    // While only readReply has run, the pieces are the stream itself, in order: nothing is
    // dropped or invented. readFrame drops bytes in front of a frame, so after it a piece
    // only has to lie in the stream behind the previous one.
    bool exact = true;
    bool drains = false;
    size_t floor = 0;
    size_t returned = 0;
    int idle = 0;
    for (size_t call = 0; call < 100000 && idle < 8; ++call) {
        const uint8_t op = ops[call % 4];
        const size_t quietBefore = script.quietReads;
        const size_t failuresBefore = script.failures;
        const size_t arrivalsBefore = script.arrivals.size();
        bool gaveSomething = false;

        if (op & 0x80) {
            exact = false;
            const size_t capacity = size_t{op & 0x7Fu} * 8;
            std::vector<uint8_t> frame{0xEE};
            const auto result = reader.readFrame(frame, capacity, 0);
            switch (result) {
            case FrameReader::FrameResult::Ok: {
                gaveSomething = true;
                const TFrameSize probe = vlx::probeTFrame(frame);
                FUZZ_CHECK(probe.kind == TFrameSize::Kind::Known && probe.size == frame.size());
                FUZZ_CHECK(frame.size() <= capacity);
                const auto at = locate(stream, floor, frame);
                FUZZ_CHECK(at.has_value());
                floor = *at + frame.size();
                returned += frame.size();
                break;
            }
            case FrameReader::FrameResult::Timeout: FUZZ_CHECK(script.quietReads > quietBefore); break;
            case FrameReader::FrameResult::Failed: FUZZ_CHECK(script.failures > failuresBefore); break;
            case FrameReader::FrameResult::TooLarge: gaveSomething = true; break;
            }
            if (result != FrameReader::FrameResult::Ok) FUZZ_CHECK(frame == std::vector<uint8_t>{0xEE});
        } else {
            const int32_t bufferSize = (op & 0x7F) == 0x7F ? 4096 : (op & 0x7F) * 3;
            drains = drains || bufferSize > 0;
            // Exactly as large as asked for, so that AddressSanitizer sees a write past it.
            std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
            int32_t count = -1;
            const auto status = reader.readReply(buffer.data(), bufferSize, 0, count);
            if (status != TtyPort::Status::Ok) {
                FUZZ_CHECK(count == 0 && script.failures > failuresBefore);
            } else {
                FUZZ_CHECK(count >= 0 && count <= bufferSize);
                gaveSomething = count > 0;
                const std::vector<uint8_t> piece(buffer.begin(), buffer.begin() + count);
                if (exact) {
                    FUZZ_CHECK(returned + piece.size() <= stream.size());
                    FUZZ_CHECK(std::equal(piece.begin(), piece.end(), stream.begin() + static_cast<std::ptrdiff_t>(returned)));
                    floor = returned + piece.size();
                } else {
                    const auto at = locate(stream, floor, piece);
                    FUZZ_CHECK(at.has_value());
                    floor = *at + piece.size();
                }
                returned += piece.size();
                // A piece is one whole frame, or it was cut by the caller's buffer or by a
                // quiet wait; a frame is never run together with what follows it.
                const TFrameSize probe = vlx::probeTFrame(piece);
                const bool wholeFrame = probe.kind == TFrameSize::Kind::Known && probe.size == piece.size();
                if (probe.kind == TFrameSize::Kind::Known) FUZZ_CHECK(piece.size() <= probe.size);
                if (!wholeFrame && count < bufferSize) FUZZ_CHECK(script.quietReads > quietBefore);
            }
        }
        FUZZ_CHECK(returned <= script.delivered);
        // Idle: the call neither handed anything over nor took an arrival from the port.
        idle = (gaveSomething || script.arrivals.size() < arrivalsBefore) ? 0 : idle + 1;
    }
    FUZZ_CHECK(idle >= 8);
    // readReply alone hands over every byte that arrived.
    if (exact && drains) FUZZ_CHECK(returned == stream.size());
    return 0;
}
