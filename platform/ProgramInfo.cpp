#include "platform/ProgramInfo.h"

#include "platform/Language.h"

#include <cstdio>

namespace vlx {

const char* projectVersion()
{
    return VLX_VERSION;
}

int printVersion(const char* program)
{
    std::printf("%s %s\n", program, projectVersion());
    return 0;
}

int reportUsageError(const char* program, const std::string& error)
{
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    std::fprintf(stderr, Translate("Try '%s --help'.\n").c_str(), program);
    return kExitUsage;
}

} // namespace vlx
