#pragma once
// The language of the programs' texts. It is chosen from the locale variables in gettext's
// order (LANGUAGE, then LC_ALL, LC_MESSAGES, LANG), by their values alone, so a locale that
// is not generated on the machine still gets its language. The texts of a language other
// than the built-in ones come from its GNU gettext catalog (.mo), which is read here rather
// than through glibc: glibc translates only under a locale that setlocale accepted, and
// ignores LANGUAGE under the C locale.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlx {

// The catalogs' domain: <folder>/<language>/LC_MESSAGES/vlx730nane-firmupdate.mo.
inline constexpr char kTextDomain[] = "vlx730nane-firmupdate";

// A compiled GNU gettext catalog, read whole into memory.
class MessageCatalog {
public:
    // Nothing (and a reason in *error) when the file is missing or not a valid catalog.
    static std::shared_ptr<const MessageCatalog> load(const std::string& path, std::string* error = nullptr);
    static std::shared_ptr<const MessageCatalog> parse(std::string_view bytes, std::string* error = nullptr);

    // The translation of msgid in a context ("" for none); nothing when the catalog has none.
    std::optional<std::string> find(std::string_view context, std::string_view msgid) const;

    struct Entry {
        std::string context; // empty when the entry has none
        std::string msgid;
        std::string msgstr;
    };
    // The translated entries the catalog uses (the header left out).
    const std::vector<Entry>& entries() const { return m_entries; }

    // Entries left out because their translation could not stand in for the text (see
    // TranslationFault); lookups of their texts find nothing, so the text itself is shown.
    struct Refusal {
        Entry entry;
        std::string reason;
    };
    const std::vector<Refusal>& refused() const { return m_refused; }

private:
    std::vector<Entry> m_entries;
    std::vector<Refusal> m_refused;
    std::map<std::string, std::string, std::less<>> m_byKey; // "context\x04msgid" or "msgid"
};

// The printf conversions of a text in order ("%d", "%s", ...; "%%" is no conversion), each
// as written: argument number, flags, width, precision, length and conversion letter.
std::vector<std::string> FormatDirectives(std::string_view text);

// Why a translation may not replace its text, or nothing when it may. Translations become
// printf formats (the terminal's lines) and message templates, so a catalog must not be able
// to make the program read arguments it never passed: the translation needs the very
// conversions of its text, in the same order, and neither may hold %n (a write through an
// argument) or a conversion printf does not know. The build refuses a catalog with such an
// entry; a catalog read at run time drops the entry.
std::optional<std::string> TranslationFault(std::string_view text, std::string_view translation);

using EnvLookup = std::function<const char*(const char*)>;

// The language the variables ask for: "ja", a language for which hasCatalog is true ("en"
// for en_US.UTF-8 or en_GB), or "" for the C/POSIX locale and for languages without a
// catalog, which get the program's texts as they stand (the string table's are Japanese).
// An explicit C or POSIX in LC_ALL, LC_MESSAGES or LANG (the first one set) wins over
// LANGUAGE, as in gettext, so that scripts running under LC_ALL=C see the same texts on
// every machine.
std::string ChooseLanguage(const EnvLookup& env, const std::function<bool(const std::string&)>& hasCatalog);

// Folders searched for catalogs, first match wins: $VLX730_LOCALEDIR when set; then, from
// the program's own folder, a locale folder beside it, an install's share/locale (the
// program in <prefix>/lib/VLX730NANE_FirmUpdate or in <prefix>/bin, wherever the prefix
// was moved), the build tree's locale folder; last the locale folder of the configured
// install prefix.
std::vector<std::string> CatalogFolders();
// The catalog of a language in the first folder that has one; empty when none has.
std::string FindCatalog(const std::string& language);

// Chooses the language from the process's environment and loads its catalog, which then
// translates LoadString's texts and Translate's. Returns the language chosen.
std::string UseLocaleLanguage();
// Loads `language`'s catalog and makes it the source of translations; false, with nothing
// changed, when there is none or it cannot be read.
bool UseLanguageCatalog(const std::string& language);
// Makes a catalog the source of translations (nullptr: none), with its language's name.
void SetTranslationCatalog(std::shared_ptr<const MessageCatalog> catalog, std::string language);
// The language in use: "" (the program's own texts), "ja", "en", ...
std::string CurrentLanguage();
std::shared_ptr<const MessageCatalog> TranslationCatalog();

// The translation of one of the program's texts (UTF-8) in a context; the text itself when
// the catalog in use has none.
std::string Translate(std::string_view context, std::string_view text);
// The same without a context: the terminal's own lines.
inline std::string Translate(std::string_view text) { return Translate({}, text); }

} // namespace vlx
