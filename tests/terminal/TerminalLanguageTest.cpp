// vlx730-update in the locale's language: the texts of the string table, the answers to its
// questions, the usage text and the usage errors follow the locale variables; option names,
// JSON keys and reasons never change.
#include "platform/Text.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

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
        return testsupport::runCommand(std::string("env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG ") +
                                       "VLX730_LOCALEDIR=" VLX_LOCALE_BUILD_DIR " VLX730_TIME_SCALE=100 " +
                                       c.variables + " " + command + " </dev/null 2>&1");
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

} // namespace
