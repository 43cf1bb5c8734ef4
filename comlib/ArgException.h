#pragma once
// The command library's error for a bad argument; the executor reports it as an error
// result carrying this text.
#include <stdexcept>
#include <string>

namespace halvik::com {

class ArgException : public std::invalid_argument {
public:
    explicit ArgException(const std::string& message) : std::invalid_argument(message) {}
};

} // namespace halvik::com
