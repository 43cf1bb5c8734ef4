// A resource package beside the program replaces the built-in strings, icon and dialog;
// a package that lacks a string gives empty text; a broken file is ignored.
#include "tests/ui/QtTestSupport.h"

#include "app/Application.h"
#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "ui/qt/BuiltinResources.h"
#include "ui/qt/FirmUpdateProgram.h"
#include "ui/qt/RccFormat.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPackageName = QStringLiteral("VLX730NANE_FirmUpdate.rcc");

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage iconImage(const QIcon& icon) { return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

QString buttonText(CUpdateDialogWindow& w, int id) { return qobject_cast<QPushButton*>(w.Control(id))->text(); }

} // namespace

TEST(ResourcePackage, EnglishPackageReplacesStringsDialogAndIcon)
{
    TestPackageDir dir;
    dir.writeFile(kPackageName, readFile(QStringLiteral(VLX_RCC_EN)));
    {
        CFirmUpdateProgram program(dir.path());
        CUpdateDialogWindow& w = program.Window();
        EXPECT_TRUE(program.Resources().FromPackage());
        EXPECT_NE(theApp().m_hResDll, nullptr);
        EXPECT_EQ(LoadString(StringId::AppCaption), u"Firmware Update");
        EXPECT_NE(iconImage(w.windowIcon()), iconImage(BuiltinIcon()));

        ASSERT_TRUE(program.Dialog().OnInitDialog());
        w.show();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("VLX730NA Firmware Update(1.00)"));
        EXPECT_EQ(qobject_cast<QLabel*>(w.Control(IDC_MESSAGE))->text().toStdU16String(), LoadString(StringId::Instruction));
        EXPECT_EQ(buttonText(w, IDC_CLOSE), QStringLiteral("Close"));
        EXPECT_EQ(buttonText(w, IDC_UPDATE), QStringLiteral("Update"));
        // Every message-area text fits in the English dialog's font as well.
        auto* area = qobject_cast<QLabel*>(w.Control(IDC_MESSAGE));
        for (int id : BuiltinStringIds()) {
            // Shown only in a box: the advisory, no access, the package check's and the version
            // rule's texts.
            if (id == StringId::FtpHttpAdvisory || id == StringId::NoAccess ||
                (id >= StringId::PackageSignatureMissing && id <= StringId::ResourcePackageNotListed) ||
                id == StringId::DowngradeRefused || id == StringId::BelowMinimumVersion)
                continue;
            program.Dialog().View()->setMessageText(LoadString(id));
            EXPECT_LE(area->heightForWidth(area->width()), area->height()) << id;
        }
        program.Dialog().View()->setMessageText(LoadString(StringId::Instruction));
        SaveScreenshot(w, QStringLiteral("english-package"));

        BoxWatcher boxes;
        boxes.script({QStringLiteral("&No")});
        EXPECT_EQ(AfxMessageBox(LoadString(StringId::AskVersionRetry), MB_YESNO), IDNO);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].caption, QStringLiteral("Firmware Update"));
        EXPECT_EQ(boxes.seen()[0].buttons, (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    }
    // Once the package is let go, the built-in strings are back.
    EXPECT_EQ(theApp().m_hResDll, nullptr);
    EXPECT_EQ(LoadString(StringId::AppCaption), u"ファームウェアアップデート");
}

TEST(ResourcePackage, StringMissingFromThePackageIsEmptyAndWhatItLacksComesFromTheProgram)
{
    TestPackageDir dir;
    dir.writeFile(kPackageName, readFile(QStringLiteral(VLX_RCC_CAPTION_ONLY)));
    CFirmUpdateProgram program(dir.path());
    EXPECT_TRUE(program.Resources().FromPackage());
    EXPECT_EQ(LoadString(StringId::AppCaption), u"Caption only");
    EXPECT_EQ(LoadString(StringId::Instruction), u"");
    ASSERT_TRUE(program.Dialog().OnInitDialog());
    EXPECT_EQ(qobject_cast<QLabel*>(program.Window().Control(IDC_MESSAGE))->text(), QString());
    // No dialog or icon in the package: the built-in ones keep the window usable.
    EXPECT_EQ(buttonText(program.Window(), IDC_CLOSE), QStringLiteral("閉じる"));
    EXPECT_EQ(iconImage(program.Window().windowIcon()), iconImage(BuiltinIcon()));
}

TEST(ResourcePackage, BrokenFileIsIgnored)
{
    const QByteArray good = readFile(QStringLiteral(VLX_RCC_EN));
    ASSERT_TRUE(IsWellFormedRcc(good));

    std::vector<std::pair<std::string, QByteArray>> broken{
        {"empty", QByteArray()},
        {"text", QByteArray("#T# not a resource file\n")},
        {"header only", good.left(24)},
        {"wrong magic", QByteArray("qrez") + good.mid(4)},
        {"cut in the middle", good.left(good.size() / 2)},
        {"last byte missing", good.left(good.size() - 1)},
    };
    // The file with each of its header offsets pointing past its end.
    for (int field : {8, 12, 16}) {
        QByteArray bad = good;
        bad[field] = '\x7f';
        broken.push_back({"offset at " + std::to_string(field), bad});
    }
    // Every truncation is refused before Qt would read past the end of the data.
    for (qsizetype n = 0; n < good.size(); ++n) {
        EXPECT_FALSE(IsWellFormedRcc(good.left(n))) << "truncated to " << n;
        if (::testing::Test::HasFailure()) break;
    }

    for (const auto& [name, content] : broken) {
        SCOPED_TRACE(name);
        TestPackageDir dir;
        dir.writeFile(kPackageName, content);
        CFirmUpdateProgram program(dir.path());
        EXPECT_FALSE(program.Resources().FromPackage());
        EXPECT_EQ(theApp().m_hResDll, nullptr);
        EXPECT_EQ(LoadString(StringId::AppCaption), u"ファームウェアアップデート");
        EXPECT_EQ(qobject_cast<QPushButton*>(program.Window().Control(IDC_CLOSE))->text(), QStringLiteral("閉じる"));
    }

    // A FIFO under the package's name would block the window before it appears; a link to a
    // device would fill its memory. Neither is loaded.
    for (const char* kind : {"FIFO", "link to /dev/zero"}) {
        SCOPED_TRACE(kind);
        TestPackageDir dir;
        const std::string path = dir.filePath(kPackageName).toStdString();
        if (std::string(kind) == "FIFO") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        }
        CFirmUpdateProgram program(dir.path());
        EXPECT_FALSE(program.Resources().FromPackage());
        EXPECT_EQ(LoadString(StringId::AppCaption), u"ファームウェアアップデート");
    }
}
