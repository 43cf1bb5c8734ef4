#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "package/ControlFileParser.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"

#include <fstream>
#include <iterator>
#include <sstream>

int32_t CVLX730NANEFirmUpdateDlg::ReadControlFile()
{
    const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), u"UpDateMng.txt"));
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return -1;
    // Read once and parsed from memory: the package check compares these very bytes.
    m_controlFileBytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    file.close();
    m_packageCheck = {};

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
