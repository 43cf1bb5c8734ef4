#include "ui/qt/FirmUpdateProgram.h"

#include "app/Application.h"
#include "platform/Language.h"
#include "app/StringTable.h"
#include "app/TextFill.h"
#include "app/UpdateState.h"
#include "log/LogChannel.h"
#include "platform/Text.h"
#include "trust/CappedFile.h"
#include "trust/Manifest.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <span>

namespace {

MessageBoxButtonTexts boxButtons(const DialogTemplate& tmpl) { return {tmpl.okText, tmpl.yesText, tmpl.noText}; }

// The window takes no command line: its one folder of trusted keys comes from the environment.
std::optional<std::filesystem::path> trustedKeyFolderSetting()
{
    const char* folder = std::getenv("VLX730_TRUSTED_KEYS");
    if (!folder || !*folder) return std::nullopt;
    return std::filesystem::path(folder);
}

std::span<const uint8_t> bytesOf(const QByteArray& data)
{
    return {reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())};
}

// The resource package is read once. With keys trusted it is loaded only when the signed
// manifest lists it with the digest of these bytes: its texts are what the operator reads.
// A refused package loads none, so that its refusal is told in the program's own texts.
CFirmUpdateProgram::ResourceChoice chooseResourcePackage(const QString& folder,
                                                         const std::optional<std::filesystem::path>& keyFolder)
{
    CFirmUpdateProgram::ResourceChoice choice;
    const std::string name = vlx::toUtf8(kResourcePackageName);
    // Read like the package's other files: a FIFO or a device under its name is not loaded,
    // rather than blocking the window or filling its memory.
    vlxtrust::CappedFile file =
        vlxtrust::readCappedFile(std::filesystem::path(folder.toStdString()) / name, vlxtrust::kMaxListedFileSize);
    if (!file.ok()) {
        if (!file.absent()) LogLineF("Resource package not loaded: %s", file.why.c_str());
        return choice;
    }
    QByteArray data(file.bytes.data(), static_cast<qsizetype>(file.bytes.size()));
    const PackageCheck check = checkPackage(folder.toStdString(), {{name, bytesOf(data)}}, keyFolder);
    if (!check.accepted) return choice;
    const bool listed = std::any_of(check.verdict.files.begin(), check.verdict.files.end(),
                                    [&](const vlxtrust::FileCheck& f) { return f.name == name; });
    if (check.verdict.signedPackage && !listed) {
        choice.notListed = true;
        return choice;
    }
    choice.data = std::move(data);
    return choice;
}

} // namespace

CFirmUpdateProgram::CFirmUpdateProgram(const QString& folder)
    : m_language(vlx::UseLocaleLanguage()),
      m_previousFont(QApplication::font()),
      m_previousIcon(QApplication::windowIcon()),
      m_trustedKeyFolder(trustedKeyFolderSetting()),
      m_resourceChoice(chooseResourcePackage(folder, m_trustedKeyFolder)),
      m_resources(m_resourceChoice.data),
      m_boxHost(boxButtons(m_resources.Template())),
      m_window(m_dlg, m_resources.Template(), m_resources.Icon(), m_resources.MayWidenLayout())
{
    // Boxes use the dialog's font too, so their Japanese text matches the window's.
    QApplication::setFont(m_resources.Template().font());
    QApplication::setWindowIcon(m_resources.Icon());
    m_dlg.SetView(&m_window);
    m_boxHost.SetOwner(&m_window);
    theApp().SetMessageBoxHost(&m_boxHost);
    g_pMainDlg = &m_dlg;
    m_dlg.SetTrustedKeyFolder(m_trustedKeyFolder);
    // Every press checks the resource package's bytes in use along with the control file and image.
    if (m_resourceChoice.data) {
        const auto bytes = bytesOf(*m_resourceChoice.data);
        m_dlg.HoldPackageFile(vlx::toUtf8(kResourcePackageName),
                              std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end()));
    }
    if (m_resourceChoice.notListed)
        m_dlg.m_packageNotes.push_back(
            FillTextTemplate(LoadString(StringId::ResourcePackageNotListed), kResourcePackageName));
}

CFirmUpdateProgram::~CFirmUpdateProgram()
{
    theApp().SetMessageBoxHost(nullptr);
    m_dlg.SetView(nullptr);
    QApplication::setFont(m_previousFont);
    QApplication::setWindowIcon(m_previousIcon);
    vlx::SetTranslationCatalog(nullptr, "");
}

int CFirmUpdateProgram::Run()
{
    if (!m_dlg.OnInitDialog()) return 0;
    if (m_resourceChoice.notListed)
        LogLineF("Resource package %s not loaded: SHA256SUMS does not list it",
                 vlx::toUtf8(kResourcePackageName).c_str());
    m_window.exec();
    return 0;
}
