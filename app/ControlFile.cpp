#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "package/ControlFileParser.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"

#include <fstream>

int32_t CVLX730NANEFirmUpdateDlg::ReadControlFile()
{
    const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), u"UpDateMng.txt"));
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) return -1;

    m_nTagN = 0;
    m_nTagX = 0;
    m_nTagY = 0;
    const vlxpkg::ControlFileValues values = vlxpkg::readControlLines(file);
    file.close();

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
