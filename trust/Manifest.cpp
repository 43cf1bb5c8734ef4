/*
 * Parses the text of a SHA256SUMS file into digest and name pairs, refusing the whole text at the
 * first line that breaks a rule. Entries collect in a local vector and reach the result only after
 * the last line has passed, so a failed parse carries an error and no entries. unsafeName is set
 * as well when the name is the cause: escaped, not plain or listed twice.
 */
#include "trust/Manifest.h"

#include <cctype>
#include <set>

namespace vlxtrust {

// Accepts a single path component: no separator of either style, no control character, not "." or
// "..". Bytes from 0x80 up pass, so UTF-8 names are allowed, as are spaces.
bool isPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

namespace {

// A name as it may be shown in a message: control characters (which could drive a terminal)
// as '?', and cut after 80 characters.
std::string shownName(std::string_view name)
{
    std::string out(name.substr(0, 80));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

} // namespace

ManifestParse parseManifest(std::string_view text)
{
    ManifestParse out;
    if (text.size() > kMaxManifestSize) {
        out.error = "SHA256SUMS is larger than 1 MiB";
        return out;
    }
    std::vector<ManifestEntry> entries;
    std::set<std::string, std::less<>> names;
    size_t start = 0;
    size_t lineNumber = 0;
    // A final newline starts no further line, but an empty line in between is parsed and fails the
    // length check below.
    while (start < text.size()) {
        if (++lineNumber > kMaxManifestLines) {
            out.error = "SHA256SUMS has more than " + std::to_string(kMaxManifestLines) + " lines";
            return out;
        }
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::string where = "SHA256SUMS line " + std::to_string(lineNumber);
        // sha256sum starts a line with '\' when it escaped the name; such names are not plain.
        if (!line.empty() && line[0] == '\\') {
            out.error = where + ": an escaped name";
            out.unsafeName = true;
            return out;
        }
        // The length test comes first because it guards the reads at 64 and 65. Exactly 66
        // characters means an empty name, which isPlainFileName refuses. The '*' is sha256sum's
        // mark for binary mode.
        if (line.size() < 66 || (line[64] != ' ') || (line[65] != ' ' && line[65] != '*')) {
            out.error = where + ": not \"<64 hex digits>  <name>\"";
            return out;
        }
        ManifestEntry entry;
        for (size_t i = 0; i < 64; ++i) {
            const char c = line[i];
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                out.error = where + ": the digest is not 64 hex digits";
                return out;
            }
            // Lower case matches the form sha256Hex returns, so the two can be compared as
            // strings.
            entry.sha256 += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // The name runs to the end of the line, so a CRLF ending leaves a '\r' in it and the line
        // is refused.
        const std::string_view name = line.substr(66);
        if (!isPlainFileName(name)) {
            out.error = where + ": \"" + shownName(name) + "\" is not a plain file name";
            out.unsafeName = true;
            return out;
        }
        // A repeated name is refused even when both digests agree. Names are compared byte by
        // byte, so "a" and "A" are different.
        if (!names.insert(std::string(name)).second) {
            out.error = where + ": \"" + std::string(name) + "\" is listed twice";
            out.unsafeName = true;
            return out;
        }
        entry.name = std::string(name);
        entries.push_back(std::move(entry));
    }
    if (entries.empty()) {
        out.error = "SHA256SUMS lists no file";
        return out;
    }
    out.entries = std::move(entries);
    return out;
}

} // namespace vlxtrust
