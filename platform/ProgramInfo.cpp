#include "platform/ProgramInfo.h"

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
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error.c_str(), program);
    return kExitUsage;
}

} // namespace vlx
