// vlx730-update in the locale's language: the texts of the string table, the answers to its
// questions, the usage text and the usage errors follow the locale variables; option names,
// JSON keys and reasons never change.
#include "platform/Text.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct LocaleCase {
    const char* name;
    const char* variables; // assignments for env(1)
    bool english;       // the string table's texts in English
    bool japaneseLines; // the program's own lines in Japanese (only where Japanese is asked for)
};

const LocaleCase kCases[] = {
    {"C", "LANG=C", false, false},
    {"Japanese", "LANG=ja_JP.UTF-8", false, true},
    {"English", "LANG=en_US.UTF-8", true, false},
    {"LanguageListFirst", "LANGUAGE=en:ja LANG=ja_JP.UTF-8", true, false},
    {"LcAllBritish", "LC_ALL=en_GB.UTF-8", true, false},
    {"ExplicitCBeatsLanguage", "LANGUAGE=en LC_ALL=C", false, false},
};

class TerminalLanguage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(5000, '\x42');
    }
    // COMMAND with only the case's locale variables and the build's catalogs; stderr joins stdout.
    testsupport::CommandResult run(const LocaleCase& c, const std::string& command)
    {
        return runWith(std::string("VLX730_LOCALEDIR=" VLX_LOCALE_BUILD_DIR " ") + c.variables, command);
    }
    // COMMAND with no locale variables but VARIABLES (and no VLX730_LOCALEDIR unless named).
    testsupport::CommandResult runWith(const std::string& variables, const std::string& command)
    {
        return testsupport::runCommand("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG -u VLX730_LOCALEDIR "
                                       "VLX730_TIME_SCALE=100 " + variables + " " + command + " </dev/null 2>&1");
    }
    testsupport::ScratchFolder m_scratch{"vlx-language"};
    const std::filesystem::path m_dir = m_scratch.path();
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(TerminalLanguage, OutputFollowsTheLocaleVariables)
{
    const std::string update = std::string(VLX730_UPDATE_PATH) + " --package " + m_dir.string() + " --json";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // No unit: the box text of string 1000; the JSON line's reason stays a keyword.
        const auto none = run(c, std::string(VLX730_SIM_PATH) + " --no-unit -- " + update);
        EXPECT_EQ(none.exitStatus, 2) << none.output;
        const std::string noUnit = c.english ? "No VLX730NA was found.\nConnect a VLX730NA by USB."
                                             : "VLX730NAが見つかりませんでした。\nVLX730NAをUSB接続して下さい。";
        const auto json = testsupport::lastJsonLine(none.output);
        ASSERT_TRUE(json.count("boxes")) << none.output;
        EXPECT_EQ(json.at("boxes").get<picojson::array>().at(0).to_str(), noUnit);
        EXPECT_EQ(json.at("reason").to_str(), "no-unit");
        EXPECT_TRUE(contains(none.output, c.english ? "[Firmware Update] No VLX730NA" : "[ファームウェアアップデート] VLX730NA"))
            << none.output;

        // A version that does not come back: the question and its answer in one language.
        const auto asked = run(c, std::string(VLX730_SIM_PATH) + " --version 0.90 --version-after 0.95 --restart-down 100 -- " + update);
        EXPECT_EQ(asked.exitStatus, 1) << asked.output;
        EXPECT_TRUE(contains(asked.output, c.english ? "Check the firmware version again?\n> no\n"
                                                     : "ファームウェアのバージョン確認をもう一度行いますか？\n> いいえ\n"))
            << asked.output;

        // Usage and usage errors: the option names stay, the words around them follow.
        const auto help = run(c, std::string(VLX730_UPDATE_PATH) + " --help");
        EXPECT_EQ(help.exitStatus, 0);
        EXPECT_TRUE(contains(help.output, "Usage: vlx730-update [OPTIONS]\n"));
        EXPECT_TRUE(contains(help.output, "  --serial HEX"));
        const auto wrong = run(c, std::string(VLX730_UPDATE_PATH) + " --verify-retries x");
        EXPECT_EQ(wrong.exitStatus, 2);
        // A station's lines about the plant server's releases.
        const auto follow = run(c, "XDG_CONFIG_HOME=" + m_dir.string() + " " + VLX730_UPDATE_PATH +
                                       " --station --release-from-server --no-history");
        EXPECT_TRUE(contains(follow.output, c.japaneseLines ? "--release-from-server にはステーションのグループが必要です"
                                                            : "--release-from-server needs the station's group"))
            << follow.output;
        if (!c.japaneseLines) {
            // The program's own lines are English where no Japanese is asked for, as they always were.
            EXPECT_TRUE(contains(help.output, "default: the program's own folder"));
            EXPECT_EQ(wrong.output, "vlx730-update: --verify-retries needs a whole number of 0 or more\n"
                                    "Try 'vlx730-update --help'.\n");
        } else {
            EXPECT_TRUE(contains(help.output, "省略時はプログラム自身のフォルダー"));
            EXPECT_EQ(wrong.output, "vlx730-update: --verify-retries には0以上の整数が必要です\n"
                                    "詳しくは 'vlx730-update --help' を実行してください。\n");
        }
    }
}

namespace fs = std::filesystem;

const std::string kCatalogName = "vlx730nane-firmupdate.mo";
const std::string kEnglishNoUnit = "No VLX730NA was found.\nConnect a VLX730NA by USB.";
const std::string kJapaneseUsageError = "vlx730-update: --verify-retries には0以上の整数が必要です\n"
                                        "詳しくは 'vlx730-update --help' を実行してください。\n";

TEST_F(TerminalLanguage, CatalogsAreFoundFromTheProgramsFolderWithoutLocaleDir)
{
    // An install moved to another prefix: the program in its package folder, started through
    // the link install puts into bin/; one copied straight into another prefix's bin/; and a
    // folder holding the program with its catalogs in locale/ beside it.
    const fs::path moved = m_dir / "moved", flat = m_dir / "flat", beside = m_dir / "beside";
    for (const fs::path& folder : {moved / "share/locale", flat / "share/locale", beside / "locale"})
        for (const char* language : {"en", "ja"}) {
            fs::create_directories(folder / language / "LC_MESSAGES");
            fs::copy_file(fs::path(VLX_LOCALE_BUILD_DIR) / language / "LC_MESSAGES" / kCatalogName,
                          folder / language / "LC_MESSAGES" / kCatalogName);
        }
    fs::create_directories(moved / "lib/VLX730NANE_FirmUpdate");
    fs::create_directories(moved / "bin");
    fs::create_directories(flat / "bin");
    fs::copy_file(VLX730_UPDATE_PATH, moved / "lib/VLX730NANE_FirmUpdate/vlx730-update");
    fs::create_symlink("../lib/VLX730NANE_FirmUpdate/vlx730-update", moved / "bin/vlx730-update");
    fs::copy_file(VLX730_UPDATE_PATH, flat / "bin/vlx730-update");
    fs::copy_file(VLX730_UPDATE_PATH, beside / "vlx730-update");

    const std::string programs[] = {VLX730_UPDATE_PATH, (moved / "bin/vlx730-update").string(),
                                    (flat / "bin/vlx730-update").string(), (beside / "vlx730-update").string()};
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        // English needs the catalog for the string table's texts; Japanese for the program's own lines.
        const auto none = runWith("LANG=en_US.UTF-8", std::string(VLX730_SIM_PATH) + " --no-unit -- " + program +
                                                          " --package " + m_dir.string() + " --json");
        EXPECT_EQ(none.exitStatus, 2) << none.output;
        const auto json = testsupport::lastJsonLine(none.output);
        ASSERT_TRUE(json.count("boxes")) << none.output;
        EXPECT_EQ(json.at("boxes").get<picojson::array>().at(0).to_str(), kEnglishNoUnit);
        const auto wrong = runWith("LANG=ja_JP.UTF-8", program + " --verify-retries x");
        EXPECT_EQ(wrong.exitStatus, 2);
        EXPECT_EQ(wrong.output, kJapaneseUsageError);
    }

}

TEST_F(TerminalLanguage, ACatalogWithBrokenTranslationsCannotCrashTheProgram)
{
    // A hand-made catalog (msgfmt without --check) with one good entry and one whose
    // translation would make printf read or write what was never passed: the broken entry is
    // dropped and its English text printed, the good one still used. The build's own Japanese
    // catalog, which the program would find too, translates that text: VLX730_LOCALEDIR wins.
    const struct {
        const char* name;
        const char* translation;
    } cases[] = {
        {"twelve %s", "%s%s%s%s%s%s%s%s%s%s%s%s"},
        {"%n", "unknown argument: %s%n"},
        {"%d for %s", "unknown argument: %d"},
        {"wide %ls", "unknown argument: %ls"},
    };
    const fs::path folder = m_dir / "hand-made/ja/LC_MESSAGES";
    fs::create_directories(folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(m_dir / "hand-made.po") << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                                 "msgid \"unknown argument: %s\"\nmsgstr \""
                                              << c.translation
                                              << "\"\n\n"
                                                 "msgid \"Try '%s --help'.\\n\"\n"
                                                 "msgstr \"詳しくは '%s --help' を実行してください。\\n\"\n";
        const auto compiled = testsupport::runCommand(std::string(VLX_MSGFMT) + " -o " + (folder / kCatalogName).string() +
                                                      " " + (m_dir / "hand-made.po").string() + " 2>&1");
        ASSERT_EQ(compiled.exitStatus, 0) << compiled.output;
        const auto r = runWith("VLX730_LOCALEDIR=" + (m_dir / "hand-made").string() + " LANG=ja_JP.UTF-8",
                               std::string(VLX730_UPDATE_PATH) + " --no-such-option");
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.output, "vlx730-update: unknown argument: --no-such-option\n"
                            "詳しくは 'vlx730-update --help' を実行してください。\n");
    }
}

} // namespace
