#pragma once
// Reading and writing the non-blocking descriptor of a link end.
#include <cstdint>
#include <span>
#include <vector>

namespace vlxsim {

// Appends everything readable now; false when the descriptor reports end of file or an
// error (a hung-up tty, a PTY master without a slave), true when it would block.
bool readAvailable(int fd, std::vector<uint8_t>& into);

// Writes as much as the descriptor takes; the rest is dropped when it would block.
void writeAvailable(int fd, std::span<const uint8_t> bytes);

} // namespace vlxsim
