// The message-catalog reader and the check of its translations: any bytes as a compiled
// catalog (.mo), and the same bytes as a text and its translation (split at the first NUL).
// The reader must stay inside the bytes (the sanitizers watch that); every translation it
// keeps, and every one the check accepts, must take exactly the arguments of its text as
// glibc's own printf parser reads them, and none of them may be written through (%n).
#include "FuzzCheck.h"
#include "platform/Language.h"

#include <printf.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// The types of the arguments printf takes for a format, by glibc's reading of it.
std::vector<int> argumentTypes(const std::string& format)
{
    std::vector<int> types(parse_printf_format(format.c_str(), 0, nullptr));
    if (!types.empty()) parse_printf_format(format.c_str(), types.size(), types.data());
    return types;
}

void checkAccepted(const std::string& text, const std::string& translation)
{
    const auto taken = argumentTypes(translation);
    FUZZ_CHECK(taken == argumentTypes(text));
    for (const int type : taken) FUZZ_CHECK((type & PA_FLAG_PTR) == 0); // %n, %hn, %ln, ...
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (const auto catalog = vlx::MessageCatalog::parse(bytes)) {
        for (const auto& e : catalog->entries()) {
            FUZZ_CHECK(!vlx::TranslationFault(e.msgid, e.msgstr));
            checkAccepted(e.msgid, e.msgstr);
            // Whatever a lookup of the text finds is a translation the check let through.
            if (const auto found = catalog->find(e.context, e.msgid)) checkAccepted(e.msgid, *found);
        }
        for (const auto& r : catalog->refused()) FUZZ_CHECK(vlx::TranslationFault(r.entry.msgid, r.entry.msgstr));
    }

    // The check alone, without the catalog's layout to get through first.
    const auto nul = bytes.find('\0');
    const std::string text(bytes.substr(0, nul));
    const std::string translation(nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));
    if (translation.find('\0') == std::string::npos && !vlx::TranslationFault(text, translation))
        checkAccepted(text, translation);
    return 0;
}
