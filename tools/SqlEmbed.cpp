// vlx-sql-embed <header> <array> <folder>: writes a C++ header declaring `array`, the texts of
// the folder's migrations NNN_name.sql in the order of their numbers, as std::string_view.
//
// A migration's text is its file's lines joined without their line breaks, so that a long
// statement reads as lines here and runs as the one line it always was; a line whose first
// non-blank characters are "--" is a note for the reader and left out. The numbers start at
// 001 and leave no gap: a missing, doubled or misnamed file fails the build rather than
// leaving a step out of every database it sets up.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

int fail(const std::string& why)
{
    std::fprintf(stderr, "vlx-sql-embed: %s\n", why.c_str());
    return 1;
}

// The text of one migration file, or an empty string with `why` set.
std::string migrationText(const std::filesystem::path& file, std::string& why)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        why = "cannot read " + file.string();
        return {};
    }
    std::string text, line;
    while (std::getline(in, line)) {
        if (line.find('\r') != std::string::npos) {
            why = file.string() + ": a carriage return would become part of the statement";
            return {};
        }
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 2, "--") == 0) continue;
        text += line;
    }
    if (text.find_first_not_of(" \t") == std::string::npos) why = file.string() + ": no statement";
    return text;
}

// `text` as a C++ string literal: printable ASCII as it is, everything else as an octal
// escape (three digits, so that no following digit is taken into it).
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) return fail("usage: vlx-sql-embed <header> <array> <folder>");
    const std::filesystem::path header = argv[1], folder = argv[3];
    const std::string array = argv[2];

    static const std::regex migrationName("([0-9]{3})_[a-z0-9_]+\\.sql");
    std::map<int, std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sql") continue;
        std::smatch m;
        if (!std::regex_match(name, m, migrationName))
            return fail(folder.string() + ": " + name + " is not named NNN_name.sql");
        const int number = std::stoi(m[1].str());
        if (number == 0) return fail(folder.string() + ": " + name + ": the numbers start at 001");
        if (!files.emplace(number, entry.path()).second)
            return fail(folder.string() + ": two migrations numbered " + m[1].str());
    }
    if (ec) return fail("cannot read " + folder.string() + ": " + ec.message());
    if (files.empty()) return fail(folder.string() + ": no migrations");
    int expected = 1;
    for (const auto& [number, file] : files) {
        if (number != expected) {
            char missing[16];
            std::snprintf(missing, sizeof missing, "%03d", expected);
            return fail(folder.string() + ": no migration " + missing + " before " + file.filename().string());
        }
        ++expected;
    }

    std::ostringstream out;
    out << "// Written by vlx-sql-embed from " << folder.string() << "; edit the .sql files there.\n"
        << "#pragma once\n#include <string_view>\n\nnamespace vlx_sql {\n\n"
        << "inline constexpr std::string_view " << array << "[] = {\n";
    for (const auto& [number, file] : files) {
        std::string why;
        const std::string text = migrationText(file, why);
        if (!why.empty()) return fail(why);
        out << "    // " << file.filename().string() << "\n    " << literal(text) << ",\n";
    }
    out << "};\n\n} // namespace vlx_sql\n";

    std::filesystem::create_directories(header.parent_path(), ec);
    std::ofstream written(header, std::ios::binary | std::ios::trunc);
    written << out.str();
    if (!written.flush()) return fail("cannot write " + header.string());
    return 0;
}
