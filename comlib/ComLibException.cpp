/*
 * Builds the exception text once at construction, either from the two codes or from a text the
 * derived class supplies, and keeps both codes readable beside it.
 */
#include "comlib/ComLibException.h"

namespace halvik::com {

namespace {

std::string buildText(int32_t code, int32_t subcode)
{
    std::string text = "ComLibException (" + std::to_string(code);
    // Sub-code 0 is left out: codes 3 and 0 give "ComLibException (3)", codes 3 and 2 give
    // "ComLibException (3,2)".
    if (subcode != 0) text += "," + std::to_string(subcode);
    return text + ")";
}

} // namespace

ComLibException::ComLibException(int32_t code, int32_t subcode)
    : std::runtime_error(buildText(code, subcode)), m_code(code), m_subcode(subcode)
{
}

ComLibException::ComLibException(const std::string& text, int32_t code, int32_t subcode)
    : std::runtime_error(text), m_code(code), m_subcode(subcode)
{
}

std::string ComLibException::describe() const
{
    return "ComLibException m_code=" + std::to_string(m_code) + " m_subcode=" + std::to_string(m_subcode);
}

} // namespace halvik::com
