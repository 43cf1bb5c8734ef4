#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "log/LogChannel.h"
#include "package/ControlFileParser.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "trust/CappedFile.h"

#include <sstream>

int32_t CVLX730NANEFirmUpdateDlg::ReadControlFile()
{
    const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), u"UpDateMng.txt"));
    m_packageCheck = {};
    m_controlFileProblem.clear();
    // Read like every small file of a package: a FIFO, a device or a huge file is refused at
    // once rather than waited for or read into memory.
    vlxtrust::CappedFile file = vlxtrust::readCappedFile(path, vlxpkg::kMaxControlFileSize);
    if (!file.ok()) {
        m_controlFileProblem = file.why;
        LogLineF("Control file refused: %s", file.why.c_str());
        const bool notOpened =
            file.problem == vlxtrust::FileProblem::Absent || file.problem == vlxtrust::FileProblem::CannotOpen;
        return notOpened ? -1 : -3;
    }
    // Read once and parsed from memory: the package check compares these very bytes.
    m_controlFileBytes = std::move(file.bytes);

    m_nTagN = 0;
    m_nTagX = 0;
    m_nTagY = 0;
    std::istringstream parsed(m_controlFileBytes);
    const vlxpkg::ControlFileValues values = vlxpkg::readControlLines(parsed);

    if (values.title) m_strTitle = *values.title + u" " + LoadString(StringId::AppCaption);
    m_nTagN = values.tagN;
    if (values.version) m_strVersion = *values.version;
    m_nTagX = values.tagX;
    m_nTagY = values.tagY;
    if (values.firmFile) m_strFirmFile = *values.firmFile;
    if (values.tagC) m_nTagC = *values.tagC;

    // Only the three numbers that travel with every block are required.
    return (m_nTagN == 0 || m_nTagX == 0 || m_nTagY == 0) ? -2 : 0;
}
