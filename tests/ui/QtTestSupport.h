#pragma once
// Support for window tests: the QApplication on the offscreen platform, screenshots, an
// update package in a temporary folder, and a watcher that answers message boxes by
// clicking their buttons.
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Saves the widget's picture as <name>.png in the test output folder.
void SaveScreenshot(QWidget& widget, const QString& name);

// Processes events until the condition holds or the time is up; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Sets the locale variables (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; the others unset) and the
// build's catalog folder while it lives.
class LocaleEnvironment {
public:
    explicit LocaleEnvironment(const std::map<std::string, std::string>& vars);
    ~LocaleEnvironment();
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

private:
    std::map<std::string, std::string> m_saved;
};

// An update package folder that the program takes as its own folder while the object lives.
class TestPackageDir {
public:
    TestPackageDir();
    ~TestPackageDir();
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    void writeFile(const QString& name, const QByteArray& content) const;
    void writeControlFile(const QByteArray& content) const { writeFile(QStringLiteral("UpDateMng.txt"), content); }

private:
    QTemporaryDir m_dir;
};

inline const QByteArray kDemoControlFile = "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";

// What a shown box looked like.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;   // button texts, in the box's order
    bool onGuiThread = false;
};

// Watches for message boxes and answers each by clicking the button whose text is next in
// the script (the first button when the script is used up). onShown runs first, with
// the box on the screen, for screenshots and checks.
class BoxWatcher {
public:
    BoxWatcher();
    ~BoxWatcher();
    void script(std::deque<QString> buttonTexts) { m_script = std::move(buttonTexts); }
    std::function<void(QMessageBox&, const SeenBox&)> onShown;
    // When false, boxes are recorded but left open.
    bool answer = true;

    const std::vector<SeenBox>& seen() const { return m_seen; }
    QMessageBox* openBox() const;

private:
    void poll();
    QTimer m_timer;
    std::deque<QString> m_script;
    std::vector<SeenBox> m_seen;
};
