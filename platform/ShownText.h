#pragma once
// Text from outside the program (what a unit reports, a control file or a release says, a
// server answers, a USB descriptor holds) made safe to show on a terminal, in a listing, a
// CSV cell or a window. Such text must not drive the terminal (ESC and CSI sequences retitle,
// clear or rewrite it), split a line (CR, LF), or reorder what is shown (bidi overrides).
//
// Each such character becomes a readable escape, so that a technician still sees what was
// sent: C0 controls and DEL as "\x1b", C1 controls and the bidi embeddings, overrides and
// isolates (U+202A..U+202E, U+2066..U+2069) and the line and paragraph separators
// (U+2028, U+2029) as "\u009b"; in UTF-8 text, each byte that is not part of a valid UTF-8
// sequence as "\xff" (it says which byte came, where U+FFFD would hide it). Everything else,
// Japanese included, passes unchanged, and nothing is cut. The backslash is not escaped:
// the result is for people to read, not to be parsed back.
//
// JSON output needs none of this: its writer escapes control characters itself.
#include <string>
#include <string_view>

namespace vlx {

std::string shownText(std::string_view utf8);
std::u16string shownText(std::u16string_view text);

} // namespace vlx
