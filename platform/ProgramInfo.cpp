#include "platform/ProgramInfo.h"

#include "platform/TranslatedText.h"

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
    std::fputs(TranslateFormat("Try '%s --help'.\n", program).c_str(), stderr);
    return kExitUsage;
}

std::string optionHelpLines(const std::vector<OptionHelp>& options,
                            const std::function<std::string(const char*)>& translate, size_t kColumn)
{
    std::string text;
    for (const auto& o : options) {
        std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : std::string());
        if (head.size() < kColumn) head.resize(kColumn, ' ');
        else head += "\n" + std::string(kColumn, ' ');
        text += head;
        for (const char c : translate(o.help)) {
            text += c;
            if (c == '\n') text += std::string(kColumn, ' ');
        }
        text += '\n';
    }
    return text;
}

} // namespace vlx
