#pragma once
// A protocol or parse fault of the command library: a main code (which layer failed) and a
// sub-code (which check within that layer failed, 0 when there is none).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace halvik::com {

class ComLibException : public std::runtime_error {
public:
    // The text is "ComLibException (code)" or "ComLibException (code,subcode)".
    ComLibException(int32_t code, int32_t subcode);
    ~ComLibException() override = default;
    ComLibException(const ComLibException&) = default;
    ComLibException& operator=(const ComLibException&) = default;

    // "ComLibException m_code=<code> m_subcode=<subcode>".
    virtual std::string describe() const;

    int32_t m_code;
    int32_t m_subcode;

protected:
    // For derived results that carry a text of their own instead of the built one.
    ComLibException(const std::string& text, int32_t code, int32_t subcode);
};

} // namespace halvik::com
