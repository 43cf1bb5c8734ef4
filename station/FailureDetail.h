#pragma once
// The particulars of a failed run in one line that people and programs both read: space
// separated key=value pairs ("block=11/64 tries=3", "reported=1.02 expected=1.03"). Keys are
// lower-case words joined by '-'; a value is printable ASCII without spaces, any other byte
// (and '%') written as %XX. The same line goes into the --json report, the history and the
// plant's records; front ends read it back to put its values into their own language.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using FailureFields = std::vector<std::pair<std::string, std::string>>;

// The longest detail that is read back, and the most pairs it holds: a detail is a few
// numbers and names, never a log.
inline constexpr size_t kMaxFailureDetailLength = 512;
inline constexpr size_t kMaxFailureFields = 16;

// The fields as one line; empty for no fields. Keys are taken as given (the writer's own).
std::string writeFailureDetail(const FailureFields& fields);

// The fields of a detail; nothing for a line that is not one: too long, too many pairs, a key
// that is not lower-case words, a pair without '=', an empty value, a bad %XX, a key twice,
// or spaces that do not separate exactly one pair from the next.
std::optional<FailureFields> readFailureDetail(std::string_view detail);

// The value of `key`; nothing when the fields do not hold it.
std::optional<std::string> failureField(const FailureFields& fields, std::string_view key);
