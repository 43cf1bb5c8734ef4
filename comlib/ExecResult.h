#pragma once
// The outcome of running a command: thrown inside the executor and returned to its caller.
// Kind 0 is success; the kind is also the base exception's code.
#include "comlib/ComLibException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvik::com {

class ExecResult : public ComLibException {
public:
    enum Kind : int32_t {
        Success = 0,
        NotOpen = 1,
        Timeout = 3,
        Cancelled = 4,
        Error = 5,
    };

    // Detail numbers that are 0 are left out of m_details.
    ExecResult(int32_t kind, const std::string& message, int32_t detail1 = 0, int32_t detail2 = 0);
    ExecResult(const ExecResult&) = default;
    ExecResult(ExecResult&&) noexcept = default;
    ExecResult& operator=(const ExecResult&) = default;
    ExecResult& operator=(ExecResult&&) noexcept = default;
    ~ExecResult() override = default;

    static ExecResult success() { return ExecResult(Success, ""); }
    static ExecResult notOpen() { return ExecResult(NotOpen, ""); }
    static ExecResult timeout() { return ExecResult(Timeout, "timeout"); }
    static ExecResult cancelled() { return ExecResult(Cancelled, "cancel"); }
    static ExecResult error(int32_t number) { return ExecResult(Error, "", number); }

    int32_t m_result;
    std::vector<int32_t> m_details;
    std::string m_message;
};

} // namespace halvik::com
