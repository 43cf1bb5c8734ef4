#include "platform/Language.h"

#include "platform/ModuleDir.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

namespace vlx {

namespace {

constexpr uint32_t kMagic = 0x950412de;
constexpr char kContextSeparator = '\x04';

std::mutex g_mutex;
std::shared_ptr<const MessageCatalog> g_catalog;
std::string g_language;

// Reads a 32-bit word of the file in the byte order its magic number showed.
bool readWord(std::string_view bytes, size_t offset, bool swapped, uint32_t& out)
{
    if (offset > bytes.size() || bytes.size() - offset < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    out = swapped ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                  : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
    return true;
}

// String k of a table of (length, offset) pairs; the byte after it must be its NUL.
bool readString(std::string_view bytes, uint32_t table, uint32_t k, bool swapped, std::string& out)
{
    uint32_t length = 0, offset = 0;
    const size_t at = size_t{table} + size_t{k} * 8;
    if (!readWord(bytes, at, swapped, length) || !readWord(bytes, at + 4, swapped, offset)) return false;
    if (offset > bytes.size() || bytes.size() - offset <= length || bytes[size_t{offset} + length] != '\0') return false;
    out.assign(bytes.data() + offset, length);
    return true;
}

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Conversions that read one argument of the type their length says, or none (%m); %n is
// left out on purpose.
bool isKnownConversion(char c) { return isOneOf(c, "diouxXeEfFgGaAcsSCpm"); }

struct Directive {
    size_t start;
    size_t length;
    char conversion; // '\0' when the text ends inside the directive
};

// The directives of a text as glibc's printf reads them: '%', an argument number "N$",
// flags, a width (N, * or *N$), a precision (.N, .* or .*N$), a length, the conversion.
std::vector<Directive> directivesOf(std::string_view text)
{
    std::vector<Directive> out;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < n && text[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        // Digits followed by '$' (an argument number); other digits are left where they are.
        const auto argumentNumber = [&] {
            size_t k = j;
            while (k < n && isDigit(text[k])) ++k;
            if (k > j && k < n && text[k] == '$') j = k + 1;
        };
        const auto widthOrPrecision = [&] {
            if (j < n && text[j] == '*') {
                ++j;
                argumentNumber();
            } else {
                while (j < n && isDigit(text[j])) ++j;
            }
        };
        argumentNumber();
        while (j < n && isOneOf(text[j], "-+ #0'I")) ++j;
        widthOrPrecision();
        if (j < n && text[j] == '.') {
            ++j;
            widthOrPrecision();
        }
        if (j < n && (text[j] == 'h' || text[j] == 'l')) {
            const char length = text[j++];
            if (j < n && text[j] == length) ++j; // hh, ll
        } else if (j < n && isOneOf(text[j], "LqjzZt")) {
            ++j;
        }
        char conversion = '\0';
        if (j < n) conversion = text[j++];
        out.push_back({i, j - i, conversion});
        i = j - 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& directives)
{
    std::string text;
    for (const auto& d : directives) text += (text.empty() ? "" : " ") + d;
    return text.empty() ? "none" : text;
}

bool isCLocale(std::string_view value)
{
    return value == "C" || value == "POSIX" || value.starts_with("C.") || value.starts_with("C@");
}

// "en_US.UTF-8@euro" -> {"en_US", "en"}: the language with its territory, then alone.
std::vector<std::string> candidatesOf(std::string_view value)
{
    const std::string_view bare = value.substr(0, value.find_first_of(".@"));
    std::vector<std::string> out;
    if (bare.empty()) return out;
    out.emplace_back(bare);
    const auto underscore = bare.find('_');
    if (underscore != std::string_view::npos && underscore > 0) out.emplace_back(bare.substr(0, underscore));
    return out;
}

} // namespace

std::shared_ptr<const MessageCatalog> MessageCatalog::load(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return nullptr;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto catalog = parse(bytes, error);
    if (!catalog && error) *error = path + ": " + *error;
    return catalog;
}

std::shared_ptr<const MessageCatalog> MessageCatalog::parse(std::string_view bytes, std::string* error)
{
    const auto fail = [&](const char* why) {
        if (error) *error = why;
        return nullptr;
    };
    uint32_t magic = 0;
    if (!readWord(bytes, 0, false, magic)) return fail("not a message catalog (too short)");
    bool swapped = false;
    if (magic != kMagic) {
        if (!readWord(bytes, 0, true, magic) || magic != kMagic) return fail("not a message catalog (bad magic number)");
        swapped = true;
    }
    uint32_t revision = 0, count = 0, originals = 0, translations = 0;
    if (!readWord(bytes, 4, swapped, revision) || !readWord(bytes, 8, swapped, count) ||
        !readWord(bytes, 12, swapped, originals) || !readWord(bytes, 16, swapped, translations))
        return fail("not a message catalog (truncated header)");
    if ((revision >> 16) != 0) return fail("message catalog of an unknown major revision");
    if (count > bytes.size() / 16) return fail("message catalog with an impossible entry count");

    auto catalog = std::shared_ptr<MessageCatalog>(new MessageCatalog);
    for (uint32_t k = 0; k < count; ++k) {
        std::string key, msgstr;
        if (!readString(bytes, originals, k, swapped, key) || !readString(bytes, translations, k, swapped, msgstr))
            return fail("message catalog with an entry outside the file");
        if (key.empty()) continue; // the header
        Entry e;
        const auto sep = key.find(kContextSeparator);
        if (sep != std::string::npos) {
            e.context = key.substr(0, sep);
            e.msgid = key.substr(sep + 1);
        } else {
            e.msgid = key;
        }
        // Plural forms are not used; only the singular of an entry is kept.
        e.msgid = e.msgid.substr(0, e.msgid.find('\0'));
        e.msgstr = msgstr.substr(0, msgstr.find('\0'));
        if (e.msgstr.empty()) continue;
        if (auto fault = TranslationFault(e.msgid, e.msgstr)) {
            catalog->m_refused.push_back({std::move(e), std::move(*fault)});
            continue;
        }
        // Looked up by exactly the context and text it was checked against (a NUL before the
        // context's separator must not make it another entry's key).
        catalog->m_byKey[e.context.empty() ? e.msgid : e.context + kContextSeparator + e.msgid] = e.msgstr;
        catalog->m_entries.push_back(std::move(e));
    }
    return catalog;
}

std::optional<std::string> MessageCatalog::find(std::string_view context, std::string_view msgid) const
{
    std::string key;
    if (!context.empty()) {
        key.assign(context);
        key += kContextSeparator;
    }
    key += msgid;
    const auto it = m_byKey.find(key);
    if (it == m_byKey.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FormatDirectives(std::string_view text)
{
    std::vector<std::string> out;
    for (const auto& d : directivesOf(text)) out.emplace_back(text.substr(d.start, d.length));
    return out;
}

std::optional<std::string> TranslationFault(std::string_view text, std::string_view translation)
{
    const auto unusable = [](std::string_view which, std::string_view s) -> std::optional<std::string> {
        for (const auto& d : directivesOf(s)) {
            const std::string written(s.substr(d.start, d.length));
            if (d.conversion == 'n') return std::string(which) + " holds " + written + ", which writes through its argument";
            if (!isKnownConversion(d.conversion))
                return std::string(which) + " holds " + written + ", which is no printf conversion";
        }
        return std::nullopt;
    };
    if (auto fault = unusable("the text", text)) return fault;
    if (auto fault = unusable("the translation", translation)) return fault;
    const auto wanted = FormatDirectives(text), got = FormatDirectives(translation);
    if (wanted == got) return std::nullopt;
    return "the translation has the conversions " + joined(got) + ", its text " + joined(wanted);
}

std::string ChooseLanguage(const EnvLookup& env, const std::function<bool(const std::string&)>& hasCatalog)
{
    const auto value = [&](const char* name) -> std::string_view {
        const char* v = env(name);
        return v ? std::string_view(v) : std::string_view();
    };
    std::string_view locale = value("LC_ALL");
    if (locale.empty()) locale = value("LC_MESSAGES");
    if (locale.empty()) locale = value("LANG");
    if (isCLocale(locale)) return {};

    const auto pick = [&](std::string_view entry) -> std::optional<std::string> {
        if (isCLocale(entry)) return std::string();
        for (const auto& candidate : candidatesOf(entry))
            if (candidate == "ja" || hasCatalog(candidate)) return candidate;
        return std::nullopt;
    };
    std::string_view list = value("LANGUAGE");
    while (!list.empty()) {
        const auto colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        if (entry.empty()) continue;
        if (auto chosen = pick(entry)) return *chosen;
    }
    if (auto chosen = pick(locale)) return *chosen;
    return {};
}

std::vector<std::string> CatalogFolders()
{
    std::vector<std::string> folders;
    if (const char* dir = std::getenv("VLX730_LOCALEDIR"); dir && *dir) folders.emplace_back(dir);
    // Relative to the program, so that a build tree and an install moved elsewhere (or
    // unpacked under another prefix) find their own catalogs. A program folder that could not
    // be read is no folder to search: it would mean the current one.
    const std::string program = toUtf8(programDir());
    if (program.starts_with('/')) {
        folders.push_back(program + "/locale");
        folders.push_back(program + "/../../share/locale"); // <prefix>/lib/VLX730NANE_FirmUpdate
        folders.push_back(program + "/../share/locale");    // <prefix>/bin
        // The build compiles the catalogs into <build>/locale; its programs sit one or two
        // folders below, and the build's top is known by its CMakeCache.txt.
        if (const std::string top = buildTreeTop(program); !top.empty()) folders.push_back(top + "/locale");
    }
#ifdef VLX_LOCALEDIR
    folders.emplace_back(VLX_LOCALEDIR);
#endif
    return folders;
}

std::string FindCatalog(const std::string& language)
{
    if (language.empty()) return {};
    for (const auto& folder : CatalogFolders()) {
        const std::string path = folder + "/" + language + "/LC_MESSAGES/" + kTextDomain + ".mo";
        if (isFile(path)) return path;
    }
    return {};
}

std::string UseLocaleLanguage()
{
    const std::string language = ChooseLanguage([](const char* name) { return std::getenv(name); },
                                                [](const std::string& lang) { return !FindCatalog(lang).empty(); });
    // Japanese needs no catalog for the string table; its catalog, when there is one,
    // translates the terminal's own lines. A catalog that cannot be read leaves the texts
    // as they stand.
    const std::string path = FindCatalog(language);
    SetTranslationCatalog(path.empty() ? nullptr : MessageCatalog::load(path), language);
    return language;
}

bool UseLanguageCatalog(const std::string& language)
{
    const std::string path = FindCatalog(language);
    if (path.empty()) return false;
    auto catalog = MessageCatalog::load(path);
    if (!catalog) return false;
    SetTranslationCatalog(std::move(catalog), language);
    return true;
}

void SetTranslationCatalog(std::shared_ptr<const MessageCatalog> catalog, std::string language)
{
    std::lock_guard lock(g_mutex);
    g_catalog = std::move(catalog);
    g_language = std::move(language);
}

std::string CurrentLanguage()
{
    std::lock_guard lock(g_mutex);
    return g_language;
}

std::shared_ptr<const MessageCatalog> TranslationCatalog()
{
    std::lock_guard lock(g_mutex);
    return g_catalog;
}

std::string Translate(std::string_view context, std::string_view text)
{
    const auto catalog = TranslationCatalog();
    if (!catalog) return std::string(text);
    auto translated = catalog->find(context, text);
    return translated ? *translated : std::string(text);
}

} // namespace vlx
