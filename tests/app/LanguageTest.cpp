#include "platform/Language.h"
#include "app/StringTable.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kEnglishCatalog = std::string(VLX_LOCALE_BUILD_DIR) + "/en/LC_MESSAGES/vlx730nane-firmupdate.mo";

std::string choose(const std::map<std::string, std::string>& vars)
{
    return vlx::ChooseLanguage(
        [&](const char* name) -> const char* {
            const auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        },
        [](const std::string& lang) { return lang == "en"; });
}

TEST(LocaleLanguage, ChosenFromTheVariablesInGettextOrder)
{
    const struct {
        std::map<std::string, std::string> vars;
        std::string language;
    } cases[] = {
        {{}, ""},
        {{{"LANG", "C"}}, ""},
        {{{"LANG", "C.UTF-8"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{{"LANG", "ja_JP.UTF-8"}}, "ja"},
        {{{"LANG", "en_US.UTF-8"}}, "en"},
        {{{"LANG", "ja_JP.UTF-8"}, {"LANGUAGE", "en:ja"}}, "en"},
        {{{"LC_ALL", "en_GB.UTF-8"}}, "en"},
        {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "ja_JP.UTF-8"}}, "en"},
        {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ja"},
        {{{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "en_US.UTF-8"}}, "ja"},
        // LANGUAGE alone, or before a language of its own list.
        {{{"LANGUAGE", "en"}}, "en"},
        {{{"LANGUAGE", "fr:de_DE:en_US"}, {"LANG", "ja_JP.UTF-8"}}, "en"},
        {{{"LANGUAGE", "ja:en"}, {"LANG", "en_US.UTF-8"}}, "ja"},
        {{{"LANGUAGE", ":fr"}, {"LANG", "en_US.UTF-8"}}, "en"},
        // An explicit C locale wins over LANGUAGE (desktop sessions set LANGUAGE; scripts set LC_ALL=C).
        {{{"LC_ALL", "C"}, {"LANGUAGE", "en_US:en"}, {"LANG", "en_US.UTF-8"}}, ""},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "en"}}, ""},
        // A language without a catalog gets the program's own texts.
        {{{"LANG", "de_DE.UTF-8"}}, ""},
        {{{"LANG", "en@quot"}}, "en"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.vars) shown += k + "=" + v + " ";
        EXPECT_EQ(choose(c.vars), c.language) << shown;
    }
}

class EnglishCatalog : public ::testing::Test {
protected:
    void TearDown() override { vlx::SetTranslationCatalog(nullptr, ""); }
};

TEST_F(EnglishCatalog, TranslatesTheStringTableAndKeepsPlaceholders)
{
    std::string error;
    const auto catalog = vlx::MessageCatalog::load(kEnglishCatalog, &error);
    ASSERT_TRUE(catalog) << error;
    vlx::SetTranslationCatalog(catalog, "en");
    EXPECT_EQ(LoadString(StringId::AppCaption), u"Firmware Update");
    EXPECT_EQ(LoadString(StringId::UpdateFailed), u"Update failed (code=%d)");
    // Every string of the table has an English text with the conversions of the Japanese one.
    for (const int id : BuiltinStringIds()) {
        const std::u16string text = LoadString(id);
        EXPECT_NE(text, *BuiltinString(id)) << "string " << id << " is not translated";
        EXPECT_EQ(vlx::FormatDirectives(vlx::toUtf8(text)), vlx::FormatDirectives(vlx::toUtf8(*BuiltinString(id))))
            << "string " << id;
    }
    EXPECT_EQ(vlx::Translate("dialog", "閉じる"), "Close");
    EXPECT_EQ(vlx::Translate("box", "はい(&Y)"), "&Yes");
    EXPECT_EQ(vlx::Translate("dialog", "no such text"), "no such text");

    // A resource package's strings replace the catalog's.
    SetStringSource([](int id) -> std::optional<std::u16string> {
        if (id == StringId::AppCaption) return u"from the package";
        return std::nullopt;
    });
    EXPECT_EQ(LoadString(StringId::AppCaption), u"from the package");
    EXPECT_EQ(LoadString(StringId::Instruction), u"");
    SetStringSource({});
    EXPECT_EQ(LoadString(StringId::AppCaption), u"Firmware Update");
}

TEST_F(EnglishCatalog, WithoutACatalogTheTextsAreTheBuiltInOnes)
{
    vlx::SetTranslationCatalog(nullptr, "");
    EXPECT_EQ(LoadString(StringId::AppCaption), u"ファームウェアアップデート");
    EXPECT_EQ(vlx::Translate("dialog", "閉じる"), "閉じる");
}

// A catalog in gettext's layout with the given keys ("context\x04msgid" or "msgid") and
// translations, in that order.
std::string catalogOf(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string mo;
    const auto word = [&](size_t v) {
        for (int i = 0; i < 4; ++i) mo += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const size_t count = entries.size();
    const size_t originals = 28, translations = originals + 8 * count;
    word(0x950412de);
    word(0);
    word(count);
    word(originals);
    word(translations);
    word(0);
    word(0);
    std::string strings;
    std::vector<std::pair<size_t, size_t>> keys, values;
    const size_t start = translations + 8 * count;
    for (const auto& [key, value] : entries) {
        keys.emplace_back(key.size(), start + strings.size());
        strings += key + '\0';
    }
    for (const auto& [key, value] : entries) {
        values.emplace_back(value.size(), start + strings.size());
        strings += value + '\0';
    }
    for (const auto& table : {keys, values})
        for (const auto& [length, offset] : table) {
            word(length);
            word(offset);
        }
    return mo + strings;
}

std::string oneEntryCatalog(const std::string& key, const std::string& value) { return catalogOf({{key, value}}); }

TEST_F(EnglishCatalog, AnEntryForAnOlderTextIsNotUsedAndBrokenFilesAreRefused)
{
    const std::string stale = oneEntryCatalog(std::string("1003\x04") + "更新失敗(%d)", "Failed (%d)");
    const auto catalog = vlx::MessageCatalog::parse(stale);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->entries().size(), 1u);
    EXPECT_EQ(catalog->entries()[0].context, "1003");
    vlx::SetTranslationCatalog(catalog, "en");
    EXPECT_EQ(LoadString(StringId::UpdateFailed), u"アップデート失敗(code=%d)");

    // Every shorter prefix of a valid catalog, and a file whose string points past its end,
    // is refused rather than read out of bounds.
    for (size_t n = 0; n < stale.size(); ++n)
        EXPECT_FALSE(vlx::MessageCatalog::parse(std::string_view(stale).substr(0, n))) << "prefix " << n;
    std::string outside = stale;
    outside[28 + 4] = '\x7f';
    EXPECT_FALSE(vlx::MessageCatalog::parse(outside));
    EXPECT_FALSE(vlx::MessageCatalog::load("/nonexistent/catalog.mo"));
}

TEST_F(EnglishCatalog, AnEntryWhoseConversionsDifferIsDroppedAndTheTextShown)
{
    // Translations of the terminal's lines become printf formats: twelve %s where the text has
    // one would read eleven arguments that were never passed.
    const auto catalog = vlx::MessageCatalog::parse(catalogOf({
        {"unknown argument: %s", "%s%s%s%s%s%s%s%s%s%s%s%s"},
        {"%s needs a value", "%s%n"},
        {"Try '%s --help'.\n", "Versuchen Sie '%s --help'.\n"},
        {std::string("1003\x04") + "アップデート失敗(code=%d)", "Update failed (code=%s)"},
    }));
    ASSERT_TRUE(catalog);
    EXPECT_EQ(catalog->entries().size(), 1u);
    ASSERT_EQ(catalog->refused().size(), 3u);
    EXPECT_EQ(catalog->refused()[2].entry.context, "1003");
    vlx::SetTranslationCatalog(catalog, "en");
    EXPECT_EQ(vlx::Translate("unknown argument: %s"), "unknown argument: %s");
    EXPECT_EQ(vlx::Translate("%s needs a value"), "%s needs a value");
    EXPECT_EQ(vlx::Translate("Try '%s --help'.\n"), "Versuchen Sie '%s --help'.\n");
    EXPECT_EQ(LoadString(StringId::UpdateFailed), u"アップデート失敗(code=%d)");
}

// A key with a NUL before its context's separator: the translation was checked against the
// text after the separator, so it is found under that context and text only, never under the
// empty text the key's first NUL would make of it.
TEST(MessageCatalogKeys, ATranslationIsFoundOnlyUnderTheTextItWasCheckedAgainst)
{
    const auto catalog = vlx::MessageCatalog::parse(
        catalogOf({{std::string("\0ctx\x04", 5) + "failed (code=%d)", "Update failed (code=%d)"}}));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->entries().size(), 1u);
    EXPECT_FALSE(catalog->find("", ""));
    EXPECT_EQ(catalog->find(std::string("\0ctx", 4), "failed (code=%d)"), "Update failed (code=%d)");
}

TEST(TranslationFault, TheTranslationReadsTheArgumentsOfItsTextAndNeverWrites)
{
    const struct {
        const char* text;
        const char* translation;
        bool accepted;
    } cases[] = {
        {"no conversions", "keine", true},
        {"code=%d", "Code %d", true},
        {"%s of %s", "%s von %s", true},
        {"100%% of %s at %5.1f%%", "%s: %5.1f%% von 100%%", true},
        {"%s", "%s%s%s%s%s%s%s%s%s%s%s%s", false},
        {"%s and %s", "%s", false},
        {"%d", "%s", false},
        {"%d", "%ld", false},
        {"%s", "%ls", false},
        {"%s", "%1$s", false},
        {"%s", "%*s", false},
        {"%s", "%.*s", false},
        // %n writes through its argument, wherever it stands.
        {"%s", "%s%n", false},
        {"%s%n", "%s%n", false},
        {"%s", "%s%hhn", false},
        // A conversion printf does not know, or a text that ends inside one.
        {"%s", "%s %y", false},
        {"%s %y", "%s %y", false},
        {"trailing %", "trailing %", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!vlx::TranslationFault(c.text, c.translation), c.accepted) << c.text << " -> " << c.translation;
}

TEST(FormatDirectives, ListsTheConversionsInOrder)
{
    const struct {
        const char* text;
        std::vector<std::string> directives;
    } cases[] = {
        {"no conversions", {}},
        {"code=%d", {"%d"}},
        {"100%% of %s at %5.1f%%", {"%s", "%5.1f"}},
        {"%lld then %1$s", {"%lld", "%1$s"}},
        {"trailing %", {"%"}},
        {"%hhd %-08.3Lf %2$*1$d %.*s", {"%hhd", "%-08.3Lf", "%2$*1$d", "%.*s"}},
        // A length is one of hh, h, ll, l, L, q, j, z, Z, t: "%lhd" is %l with 'h' as its letter.
        {"%lhd", {"%lh"}},
    };
    for (const auto& c : cases) EXPECT_EQ(vlx::FormatDirectives(c.text), c.directives) << c.text;
}

// A line for people: the translation is the format its texts fill, in their order; a line
// without texts is not a format, so its "%" stays.
TEST_F(EnglishCatalog, TranslatedLinesAreFilledInTheirLanguage)
{
    const auto catalog = vlx::MessageCatalog::parse(catalogOf({
        {"release %s from the server: %s", "Freigabe %s vom Server: %s"},
        {std::string("station\x04") + "slot %s", "Platz %s"},
    }));
    ASSERT_TRUE(catalog);
    vlx::SetTranslationCatalog(catalog, "de");
    EXPECT_EQ(vlx::TranslateFormat("release %s from the server: %s", std::to_string(7), "pro 1.10"),
              "Freigabe 7 vom Server: pro 1.10");
    EXPECT_EQ(vlx::TranslateFormatIn("station", "slot %s", std::string("3")), "Platz 3");
    EXPECT_EQ(vlx::TranslateFormat("slot %s", "3"), "slot 3") << "the context is part of the key";
    EXPECT_EQ(vlx::TranslateFormat("at 100%"), "at 100%");
    EXPECT_EQ(vlx::TranslateFormat("%s%%", "50"), "50%");
}

} // namespace
