#include "log/LogChannel.h"
#include "log/LogSwitch.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"

#include <sys/stat.h>

std::atomic<int32_t> g_bLogMonitorFound{0};

void LogStartUp()
{
    // A file named LogMonitor beside the program switches logging on, once per process.
    const std::string marker = vlx::toUtf8(vlx::joinPath(GetModuleDir(), u"LogMonitor"));
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0) g_bLogMonitorFound.store(1);
    LogLine(u"Start", 5);
}
