/*
 * Checks how the update control file UpDateMng.txt is parsed, from single numbers and single lines
 * up to the whole file as the dialog reads it. The fixture makes a temporary folder stand in for
 * the program folder, the tests write a control file there, and ReadControlFile then fills the
 * dialog's members. Its result is 0 on success, -1 when the file is missing, -2 when N, X or Y
 * ends up zero or absent, and -3 when what stands there is refused. Members keep their values
 * between reads, so tests that loop over cases make a new dialog for each one.
 */
#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "package/ControlFileParser.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(ControlFileNumbers, DecimalAndHexadecimalConversions)
{
    struct Case {
        std::u16string text;
        int32_t decimal;
        int32_t hex;
    };
    // Both parsers stop at the first character that is not a digit of their base: "1F" is 1 in
    // decimal and 31 in hexadecimal, and "0x8000" is 0 in decimal because it stops at the x. A
    // sign must touch its digits, so "- 5" gives 0. Values out of range are clamped, not wrapped:
    // hexadecimal "FFFFFFFF" is 4294967295 and becomes INT32_MAX.
    const std::vector<Case> cases{
        {u"8000", 8000, 0x8000},
        {u"0x8000", 0, 0x8000},
        {u"0X1f", 0, 0x1F},
        {u"1F", 1, 0x1F},
        {u"12abc", 12, 0x12ABC},
        {u"abc", 0, 0xABC},
        {u"xyz", 0, 0},
        {u"", 0, 0},
        {u" \t 42 rest", 42, 0x42},
        {u"+7", 7, 7},
        {u"-7", -7, -7},
        {u"0x", 0, 0},
        {u"0xg", 0, 0},
        {u"- 5", 0, 0},
        {u"FFFFFFFF", 0, INT32_MAX},
        {u"7FFFFFFF", 7, INT32_MAX},
        {u"-80000000", -80000000, INT32_MIN},
        {u"-FFFFFFFFFF", 0, INT32_MIN},
        {u"2147483647", INT32_MAX, INT32_MAX},
        {u"2147483648", INT32_MAX, INT32_MAX},
        {u"-2147483648", INT32_MIN, INT32_MIN},
        {u"-2147483649", INT32_MIN, INT32_MIN},
        {u"99999999999999999999999", INT32_MAX, INT32_MAX},
        {u"\u0661\u0662", 0, 0}, // non-ASCII digits are not digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.decimal, vlxpkg::parseDecimalValue(c.text)) << vlx::toUtf8(c.text);
        EXPECT_EQ(c.hex, vlxpkg::parseHexValue(c.text)) << vlx::toUtf8(c.text);
    }
}

// Writes UpDateMng.txt into a temporary program folder and reads it with a fresh dialog.
class ControlFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/vlx-ctl-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        m_dir = pattern;
        vlx::setModuleDirOverride(vlx::fromUtf8(m_dir));
    }
    void TearDown() override
    {
        // The override is not held by the fixture and would outlast it, so it is reset before the
        // folder it names is deleted.
        vlx::setModuleDirOverride(u"");
        std::filesystem::remove_all(m_dir);
    }
    int32_t read(const std::string& bytes)
    {
        // The stream is a temporary that is destroyed at the semicolon, which flushes and closes
        // the file before the dialog opens it.
        std::ofstream(m_dir + "/UpDateMng.txt", std::ios::binary) << bytes;
        return dlg.ReadControlFile();
    }

    std::string m_dir;
    // Built before SetUp sets the folder override, so reads through it rely on the folder being
    // looked up when ReadControlFile runs.
    CVLX730NANEFirmUpdateDlg dlg;
};

// A title is the value of the T line, one space and the application caption.
const std::u16string kSuffix = u" " + LoadString(StringId::AppCaption);

TEST_F(ControlFile, ReadsTheExamplePackage)
{
    for (const std::string eol : {"\r\n", "\n"}) {
        CVLX730NANEFirmUpdateDlg fresh;
        std::ofstream(m_dir + "/UpDateMng.txt", std::ios::binary)
            << "#T# VLX730NA" << eol << "#V# 1.00" << eol << "#F# image.bin" << eol << "#N# 1" << eol << "#X# 8000"
            << eol << "#Y# 1F" << eol << "#C# 9"; // the last line has no line end
        EXPECT_EQ(0, fresh.ReadControlFile());
        EXPECT_EQ(u"VLX730NA" + kSuffix, fresh.m_strTitle);
        // Spelled out in full, because kSuffix follows the string table and would not notice a
        // changed caption.
        EXPECT_EQ(u"VLX730NA ファームウェアアップデート", fresh.m_strTitle);
        EXPECT_EQ(u"1.00", fresh.m_strVersion);
        EXPECT_EQ(u"image.bin", fresh.m_strFirmFile);
        EXPECT_EQ(1, fresh.m_nTagN);
        // X and Y are read as hexadecimal: "8000" is 32768 and "1F" is 31.
        EXPECT_EQ(32768, fresh.m_nTagX);
        EXPECT_EQ(31, fresh.m_nTagY);
        EXPECT_EQ(9, fresh.m_nTagC);
    }
}

TEST_F(ControlFile, LineRules)
{
    struct Case {
        const char* what;
        std::string file;
        int32_t result;
        int32_t n;
        std::u16string title;
        std::u16string version;
        std::u16string firmFile;
    };
    const std::string nxy = "#N# 1\n#X# 2\n#Y# 3\n";
    // A tag is recognised anywhere in the line, but the value starts at the fifth character,
    // wherever the tag stood. So "#V#2.10" loses its 2, and the indented "  #N# 5" has the value
    // "# 5", which parses as 0. In "#F# a#T#b.bin" the T tag wins over F, and the value is still
    // "a#T#b.bin". A line of three characters gives an empty value, which is why the last "#F#"
    // wipes out "x".
    const std::vector<Case> cases{
        {"only the numbers", nxy, 0, 1, u"", u"", u""},
        {"missing Y", "#N# 1\n#X# 2\n", -2, 1, u"", u"", u""},
        {"zero X", "#N# 1\n#X# 0\n#Y# 3\n", -2, 1, u"", u"", u""},
        {"N without digits", "#N# abc\n#X# 2\n#Y# 3\n", -2, 0, u"", u"", u""},
        {"a later N replaces", "#N# abc\n" + nxy + "#N# 12abc\n", 0, 12, u"", u"", u""},
        {"a later N of zero replaces", nxy + "#N# 0\n", -2, 0, u"", u"", u""},
        {"colon separator", nxy + "#V#:2.10\n", 0, 1, u"", u"2.10", u""},
        {"no separator", nxy + "#V#2.10\n", 0, 1, u"", u".10", u""},
        {"indented tag", "  #N# 5\n#X# 2\n#Y# 3\n", -2, 0, u"", u"", u""},
        {"list order wins over line order", nxy + "#F# a#T#b.bin\n", 0, 1, u"a#T#b.bin" + kSuffix, u"", u""},
        {"byte-order mark", "\xEF\xBB\xBF#N# 1\n#X# 2\n#Y# 3\n", -2, 0, u"", u"", u""},
        {"byte-order mark, later N", "\xEF\xBB\xBF#N# 1\n" + nxy, 0, 1, u"", u"", u""},
        {"trailing blanks kept", nxy + "#V# 1.00  \r\n", 0, 1, u"", u"1.00  ", u""},
        {"later title replaces whole", nxy + "#T# First\n#T# B\n", 0, 1, u"B" + kSuffix, u"", u""},
        {"short tag line", nxy + "#V#\n#F# x\n#F#", 0, 1, u"", u"", u""},
        {"lone CR stays in the line", nxy + "#F# a\rb\r\r\n", 0, 1, u"", u"", u"a\rb\r"},
        {"8-bit bytes one char each", nxy + "#V# \xC3\xA9\n", 0, 1, u"", u"\u00C3\u00A9", u""},
        {"comments and empty lines", "comment\n\n" + nxy + "# V # not a tag\n", 0, 1, u"", u"", u""},
        {"empty file", "", -2, 0, u"", u"", u""},
    };
    for (const auto& c : cases) {
        CVLX730NANEFirmUpdateDlg fresh;
        std::ofstream(m_dir + "/UpDateMng.txt", std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(c.result, fresh.ReadControlFile()) << c.what;
        // N is checked even where the result is -2: with Y missing it is still 1, so members are
        // stored before the numbers are judged.
        EXPECT_EQ(c.n, fresh.m_nTagN) << c.what;
        EXPECT_EQ(c.title, fresh.m_strTitle) << c.what;
        EXPECT_EQ(c.version, fresh.m_strVersion) << c.what;
        EXPECT_EQ(c.firmFile, fresh.m_strFirmFile) << c.what;
    }
}

TEST_F(ControlFile, LinesOfAnyLength)
{
    const std::string longVersion(200000, 'v');
    // The numbers follow the long line, so a result of 0 also shows that reading went on correctly
    // after it.
    EXPECT_EQ(0, read("#V# " + longVersion + "\n#N# 1\n#X# 2\n#Y# 3"));
    EXPECT_EQ(vlx::fromBytes(longVersion), dlg.m_strVersion);
}

// Whatever stands where the control file should be is refused at once: it is neither waited
// for (a FIFO) nor read into memory past the cap (a device, a huge file).
TEST_F(ControlFile, OnlyARegularFileWithinTheCapIsRead)
{
    const std::string path = m_dir + "/UpDateMng.txt";
    // Each case puts one kind of obstacle at the path and names the words the problem text must
    // contain. The oversized file begins with valid numbers and is stretched to one byte past the
    // cap, so only its size can get it refused.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); }, "is a character device"},
        {"a folder", [&] { std::filesystem::create_directory(path); }, "is a folder"},
        {"over the cap",
         [&] { std::ofstream(path) << "#N# 1\n#X# 2\n#Y# 3\n"; std::filesystem::resize_file(path, vlxpkg::kMaxControlFileSize + 1); },
         "is larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. For the link this removes the link itself, not
        // /dev/zero.
        std::filesystem::remove_all(path);
        c.make();
        CVLX730NANEFirmUpdateDlg fresh;
        EXPECT_EQ(-3, fresh.ReadControlFile());
        EXPECT_NE(fresh.m_controlFileProblem.find(c.why), std::string::npos) << fresh.m_controlFileProblem;
        EXPECT_NE(fresh.m_controlFileProblem.find(path), std::string::npos) << fresh.m_controlFileProblem;
        // Nothing was parsed, not even the valid "#N# 1" at the start of the oversized file.
        EXPECT_EQ(0, fresh.m_nTagN);
    }
    // At the cap it is still read.
    std::filesystem::remove_all(path);
    // The three number lines take 6 bytes each, 18 in all, so the padding brings the file to
    // exactly the cap.
    std::ofstream(path) << "#N# 1\n#X# 2\n#Y# 3\n" << std::string(vlxpkg::kMaxControlFileSize - 18, ' ');
    ASSERT_EQ(std::filesystem::file_size(path), vlxpkg::kMaxControlFileSize);
    EXPECT_EQ(0, dlg.ReadControlFile());
}

TEST_F(ControlFile, MissingFileLeavesTheMembersAlone)
{
    dlg.m_nTagN = 7;
    dlg.m_strVersion = u"keep";
    // No file was written, and the values set above must survive the failed read.
    EXPECT_EQ(-1, dlg.ReadControlFile());
    EXPECT_EQ(7, dlg.m_nTagN);
    EXPECT_EQ(u"keep", dlg.m_strVersion);
}

TEST_F(ControlFile, IsReadFromTheProgramFolderNotTheCurrentDirectory)
{
    const auto cwd = std::filesystem::current_path();
    const std::string other = m_dir + "/cwd";
    std::filesystem::create_directory(other);
    std::ofstream(other + "/UpDateMng.txt") << "#N# 1\n#X# 2\n#Y# 3\n";
    std::filesystem::current_path(other);
    const int32_t result = dlg.ReadControlFile();
    // The current directory belongs to the whole process, so it is restored before the check and
    // before TearDown deletes the folder.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(-1, result);
}

TEST(ControlFileLines, TagPriorityAndValueStart)
{
    const auto line = vlxpkg::classifyControlLine(u"#C# #Y# #X# 5");
    EXPECT_EQ(vlxpkg::ControlTag::TagX, line.tag);
    // X outranks Y and C although it stands last, and the value begins after the first four
    // characters, not after the winning tag.
    EXPECT_EQ(u"#Y# #X# 5", line.value);
    EXPECT_EQ(vlxpkg::ControlTag::None, vlxpkg::classifyControlLine(u"#t# lower case").tag);
    std::istringstream in("#N# 4\r\n#N# 5");
    EXPECT_EQ(5, vlxpkg::readControlLines(in).tagN);
}

} // namespace
