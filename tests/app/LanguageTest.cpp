#include "platform/Language.h"
#include "app/StringTable.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

// A catalog with one entry (context 1003, a text that is not the table's) in gettext's layout.
std::string oneEntryCatalog(const std::string& key, const std::string& value)
{
    std::string mo;
    const auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) mo += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    const uint32_t originals = 28, translations = originals + 8, strings = translations + 8;
    word(0x950412de);
    word(0);
    word(1);
    word(originals);
    word(translations);
    word(0);
    word(0);
    word(static_cast<uint32_t>(key.size()));
    word(strings);
    word(static_cast<uint32_t>(value.size()));
    word(strings + static_cast<uint32_t>(key.size()) + 1);
    mo += key + '\0' + value + '\0';
    return mo;
}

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
    };
    for (const auto& c : cases) EXPECT_EQ(vlx::FormatDirectives(c.text), c.directives) << c.text;
}

} // namespace
