// vlx-catalog-tool: build-time checks of a compiled message catalog, and the string table of
// a resource package made from one.
//   vlx-catalog-tool check CATALOG.mo
//       fails when an entry is one the programs would refuse to use: its printf conversions
//       differ from its text's ("%d" must stay "%d", in the same order), whether or not the
//       entry is marked c-format, or it holds %n; warns about string-table entries made for
//       a text that has changed since, and about ids missing.
//   vlx-catalog-tool strings-json CATALOG.mo LANGUAGE OUT.json
//       writes {"language": ..., "strings": {"500": ...}} with every id of the table.
#include "platform/Language.h"
#include "app/StringTable.h"
#include "platform/Text.h"

#include <picojson.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

std::optional<int> stringId(const std::string& context)
{
    int id = 0;
    const auto [end, ec] = std::from_chars(context.data(), context.data() + context.size(), id);
    if (context.empty() || ec != std::errc() || end != context.data() + context.size()) return std::nullopt;
    return id;
}

int check(const std::string& path)
{
    std::string error;
    const auto catalog = vlx::MessageCatalog::load(path, &error);
    if (!catalog) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The programs read catalogs with the same check and drop what it refuses; here a refused
    // entry fails the build instead.
    for (const auto& [e, reason] : catalog->refused())
        std::fprintf(stderr, "%s: the translation of \"%s\"%s%s%s is refused: %s\n", path.c_str(), e.msgid.c_str(),
                     e.context.empty() ? "" : " (context ", e.context.c_str(), e.context.empty() ? "" : ")",
                     reason.c_str());
    std::set<int> ids;
    for (const auto& e : catalog->entries()) {
        const auto id = stringId(e.context);
        if (!id) continue;
        ids.insert(*id);
        const auto builtin = BuiltinString(*id);
        if (!builtin)
            std::fprintf(stderr, "%s: warning: string %d is not in the program's table\n", path.c_str(), *id);
        else if (vlx::toUtf8(*builtin) != e.msgid)
            std::fprintf(stderr, "%s: warning: string %d was translated from an older text; it is not used\n",
                         path.c_str(), *id);
    }
    if (!ids.empty())
        for (const int id : BuiltinStringIds())
            if (!ids.contains(id))
                std::fprintf(stderr, "%s: warning: string %d is not translated; its Japanese text is shown\n",
                             path.c_str(), id);
    return catalog->refused().empty() ? 0 : 1;
}

int stringsJson(const std::string& path, const std::string& language, const std::string& out)
{
    std::string error;
    const auto catalog = vlx::MessageCatalog::load(path, &error);
    if (!catalog) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    picojson::object strings;
    for (const int id : BuiltinStringIds()) {
        const std::string text = vlx::toUtf8(*BuiltinString(id));
        strings[std::to_string(id)] = picojson::value(catalog->find(std::to_string(id), text).value_or(text));
    }
    picojson::object root;
    root["language"] = picojson::value(language);
    root["strings"] = picojson::value(std::move(strings));
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << picojson::value(std::move(root)).serialize(true);
    if (!file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "strings-json" && argc == 5) return stringsJson(argv[2], argv[3], argv[4]);
    std::fputs("usage: vlx-catalog-tool check CATALOG.mo | strings-json CATALOG.mo LANGUAGE OUT.json\n", stderr);
    return 2;
}
