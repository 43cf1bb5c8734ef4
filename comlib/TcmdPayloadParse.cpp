#include "comlib/Tcmd.h"
#include "platform/WireLayout.h"

#include <algorithm>

namespace halvik::com {

namespace {

// The bytes [from, to) as a name, cut at the first NUL.
std::string nameBytes(const std::vector<uint8_t>& frame, size_t from, size_t to)
{
    const auto first = frame.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = frame.begin() + static_cast<std::ptrdiff_t>(to);
    return std::string(first, std::find(first, last, uint8_t{0}));
}

// Offset of the first `byte` in [from, to), or `to` when there is none.
size_t scanFor(const std::vector<uint8_t>& frame, size_t from, size_t to, uint8_t byte)
{
    size_t p = from;
    while (p < to && frame[p] != byte) ++p;
    return p;
}

} // namespace

void Tcmd::parseTcmdPrmsFrame(const std::vector<uint8_t>& frame, std::pair<int32_t, int32_t> range,
                              std::string& cmd, TcmdPrms& prms, ErrorFactory error)
{
    prms.clear();
    const auto [rangeBegin, rangeEnd] = range;
    if (rangeEnd >= 0 && static_cast<size_t>(rangeEnd) > frame.size()) throw error(1);
    if (rangeBegin < 0) throw error(3);

    // From here 0 <= begin and end <= frame size; an empty or inverted range finds no ':'.
    const size_t begin = static_cast<size_t>(rangeBegin);
    const size_t end = rangeEnd < 0 ? 0 : static_cast<size_t>(rangeEnd);
    const size_t colon = scanFor(frame, begin, end, ':');
    if (colon >= end) throw error(2);
    cmd = nameBytes(frame, begin, colon);
    if (cmd.empty()) throw error(3);

    size_t p = colon + 1;
    while (p < end) {
        const size_t equals = scanFor(frame, p, end, '=');
        if (equals >= end) throw error(4);
        std::string name = nameBytes(frame, p, equals);
        if (name.empty()) throw error(5);
        const size_t lengthAt = equals + 1;
        if (end - lengthAt < 2) throw error(6);
        const auto valueLength = static_cast<size_t>(vlx::readLe(frame, lengthAt, 2));
        const size_t valueAt = lengthAt + 2;
        if (end - valueAt < valueLength) throw error(7);
        const auto first = frame.begin() + static_cast<std::ptrdiff_t>(valueAt);
        prms.insert_or_assign(std::move(name),
                              std::vector<uint8_t>(first, first + static_cast<std::ptrdiff_t>(valueLength)));
        p = valueAt + valueLength;
    }
}

} // namespace halvik::com
