#include "ui/qt/RccFormat.h"

#include <cstdint>
#include <vector>

namespace {

// Layout of the format, versions 1 to 3: a header "qres", version, tree, data and name
// offsets (and flags from version 3), all 32-bit big-endian; tree nodes of 14 bytes
// (22 from version 2, which adds a modification time); names as a 16-bit length, a 32-bit
// hash and UTF-16 text; data blocks as a 32-bit size and the bytes.
constexpr uint16_t kDirectoryFlag = 0x02;

class Reader {
public:
    explicit Reader(const QByteArray& b) : m_b(b) {}
    bool has(qint64 offset, qint64 length) const { return offset >= 0 && length >= 0 && offset + length <= m_b.size(); }
    uint32_t u32(qint64 at) const { return (byte(at) << 24) | (byte(at + 1) << 16) | (byte(at + 2) << 8) | byte(at + 3); }
    uint16_t u16(qint64 at) const { return static_cast<uint16_t>((byte(at) << 8) | byte(at + 1)); }

private:
    uint32_t byte(qint64 at) const { return static_cast<uint8_t>(m_b[at]); }
    const QByteArray& m_b;
};

} // namespace

bool IsWellFormedRcc(const QByteArray& file)
{
    const Reader r(file);
    if (!r.has(0, 20) || !file.startsWith("qres")) return false;
    const uint32_t version = r.u32(4);
    if (version < 1 || version > 3) return false;
    if (version >= 3 && !r.has(0, 24)) return false;
    const qint64 tree = r.u32(8), data = r.u32(12), names = r.u32(16);
    const qint64 nodeSize = version >= 2 ? 22 : 14;

    auto nodeFits = [&](qint64 index) { return r.has(tree + index * nodeSize, nodeSize); };
    auto nameFits = [&](qint64 offset) {
        return r.has(names + offset, 6) && r.has(names + offset + 6, qint64{r.u16(names + offset)} * 2);
    };
    auto dataFits = [&](qint64 offset) { return r.has(data + offset, 4) && r.has(data + offset + 4, r.u32(data + offset)); };

    // Walk the tree from the root. Children always follow their parent and every node has
    // one parent, which rules out cycles and bounds the walk by the size of the file.
    if (tree < 0 || !nodeFits(0)) return false;
    std::vector<bool> visited(static_cast<size_t>((file.size() - tree) / nodeSize), false);
    std::vector<qint64> pending{0};
    while (!pending.empty()) {
        const qint64 index = pending.back();
        pending.pop_back();
        if (visited[static_cast<size_t>(index)]) return false;
        visited[static_cast<size_t>(index)] = true;
        const qint64 at = tree + index * nodeSize;
        if (index != 0 && !nameFits(r.u32(at))) return false;
        if (r.u16(at + 4) & kDirectoryFlag) {
            const qint64 count = r.u32(at + 6), first = r.u32(at + 10);
            if (count == 0) continue;
            if (first <= index || !nodeFits(first + count - 1)) return false;
            for (qint64 child = first; child < first + count; ++child) pending.push_back(child);
        } else if (!dataFits(r.u32(at + 10))) {
            return false;
        }
    }
    return true;
}
