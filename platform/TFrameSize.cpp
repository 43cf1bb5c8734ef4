#include "platform/TFrameSize.h"

#include "platform/WireLayout.h"

namespace vlx {
namespace {

struct TypeLayout {
    size_t lengthWidth;
    size_t checksumWidth;
};

bool layoutOf(uint8_t type, TypeLayout& out)
{
    switch (type) {
    case '1': out = {1, 1}; return true;
    case '2': out = {2, 2}; return true;
    case '4': out = {4, 4}; return true;
    case 'E': out = {4, 0}; return true;
    default: return false;
    }
}

constexpr size_t kLengthOffset = 2;

} // namespace

TFrameSize probeTFrame(std::span<const uint8_t> bytes)
{
    if (bytes.empty()) return {TFrameSize::Kind::NeedMore, 0};
    if (bytes[0] != 'T') return {TFrameSize::Kind::NotFrame, 0};
    if (bytes.size() < 2) return {TFrameSize::Kind::NeedMore, 0};
    TypeLayout layout{};
    if (!layoutOf(bytes[1], layout)) return {TFrameSize::Kind::NotFrame, 0};
    const size_t header = kLengthOffset + layout.lengthWidth;
    if (bytes.size() < header) return {TFrameSize::Kind::NeedMore, 0};
    const uint64_t payload = readLe(bytes, kLengthOffset, layout.lengthWidth);
    return {TFrameSize::Kind::Known, header + payload + layout.checksumWidth};
}

} // namespace vlx
