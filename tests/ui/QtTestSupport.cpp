/*
 * Gives window tests a QApplication, a controlled locale, a temporary package folder and automatic
 * answers to message boxes. The application is created by a test environment registered during
 * static initialization, so it exists before any test body runs. LocaleEnvironment and
 * TestPackageDir change process-wide state in their constructors and undo it in their destructors,
 * so they have to be in place before the program under test is built. BoxWatcher polls on a timer,
 * which lets it act inside the event loop of a modal box that is blocking the test.
 */
#include "tests/ui/QtTestSupport.h"

#include "platform/ModuleDir.h"
#include "ui/qtwait/ProcessEventsUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The application object every window test needs, made before the first test runs.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
        // have to outlast SetUp().
        static int argc = 1;
        static char name[] = "vlx-ui-test";
        static char* argv[] = {name, nullptr};
        m_app = new QApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QApplication* m_app = nullptr;
};

// GoogleTest takes ownership of the environment and deletes it, so the pointer is kept but not
// freed here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

QStringList buttonTexts(const QMessageBox& box)
{
    QStringList texts;
    for (auto* b : box.buttons()) texts << b->text();
    return texts;
}

} // namespace

void SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString dir = QStringLiteral(VLX_UI_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    const QPixmap picture = widget.grab();
    EXPECT_TRUE(picture.save(dir + u'/' + name + QStringLiteral(".png"))) << name.toStdString();
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return processEventsUntil(condition, timeoutMs);
}

namespace {
const char* const kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
} // namespace

LocaleEnvironment::LocaleEnvironment(const std::map<std::string, std::string>& vars)
{
    for (const char* name : kLocaleVariables) {
        // A variable that was unset gets no entry in m_saved, so the destructor leaves it unset
        // instead of restoring it as empty.
        if (const char* v = std::getenv(name)) m_saved[name] = v;
        ::unsetenv(name);
    }
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("VLX730_LOCALEDIR", VLX_LOCALE_BUILD_DIR, 1);
}

LocaleEnvironment::~LocaleEnvironment()
{
    for (const char* name : kLocaleVariables) ::unsetenv(name);
    for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    ::unsetenv("VLX730_LOCALEDIR");
}

TestPackageDir::TestPackageDir()
{
    vlx::setModuleDirOverride(QDir(m_dir.path()).absolutePath().toStdU16String());
    writeControlFile(kDemoControlFile);
}

TestPackageDir::~TestPackageDir() { vlx::setModuleDirOverride(u""); }

void TestPackageDir::writeFile(const QString& name, const QByteArray& content) const
{
    // Truncation lets a test replace the demo control file the constructor wrote. A failed ASSERT
    // leaves this function but not the calling test.
    QFile f(m_dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

BoxWatcher::BoxWatcher()
{
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    m_timer.start(15);
}

BoxWatcher::~BoxWatcher() { m_timer.stop(); }

QMessageBox* BoxWatcher::openBox() const
{
    // Hidden boxes are skipped, since a closed QMessageBox stays a top-level widget until it is
    // destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

void BoxWatcher::poll()
{
    QMessageBox* box = openBox();
    if (!box) return;
    // Marked on the box itself: a later box may be allocated where an earlier one was.
    if (!box->property("vlxSeen").toBool()) {
        box->setProperty("vlxSeen", true);
        SeenBox seen{box->windowTitle(), box->text(), box->icon(), buttonTexts(*box),
                     box->thread() == QCoreApplication::instance()->thread()};
        // onShown gets the local copy, so its reference stays valid even if m_seen grows
        // meanwhile.
        m_seen.push_back(seen);
        if (onShown) onShown(*box, seen);
    } else if (!answer) {
        return;
    }
    // Read after onShown, which may have changed it. A box left open earlier is clicked on a later
    // poll once answer is true.
    if (!answer) return;
    QString wanted = m_script.empty() ? QString() : m_script.front();
    // The entry is used up even if no button has that text; the first button is clicked then. With
    // script {No} and two Yes/No boxes, the first gets No and the second Yes.
    if (!m_script.empty()) m_script.pop_front();
    const auto buttons = box->buttons();
    QAbstractButton* target = buttons.isEmpty() ? nullptr : buttons.front();
    for (auto* b : buttons)
        if (b->text() == wanted) target = b;
    // A box answered from within this timer callback: the click ends its event loop.
    if (target) QTest::mouseClick(target, Qt::LeftButton);
}
