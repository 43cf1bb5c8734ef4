#include "platform/ModuleDir.h"

#include "platform/Text.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vlx {
namespace {
std::mutex g_mutex;
std::u16string g_override;
} // namespace

std::u16string moduleDir()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) return g_override;
    }
    return programDir();
}

std::u16string programDir()
{
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return u".";
    // readlink writes no NUL, so n alone bounds the path.
    std::string path(buf.data(), static_cast<size_t>(n));
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return u".";
    if (slash == 0) return u"/";
    return fromUtf8(path.substr(0, slash));
}

std::string buildTreeTop(const std::string& programFolder)
{
    for (const char* up : {"/..", "/../.."}) {
        struct stat st {};
        const std::string top = programFolder + up;
        if (::stat((top + "/CMakeCache.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return top;
    }
    return {};
}

void setModuleDirOverride(const std::u16string& dir)
{
    std::lock_guard lock(g_mutex);
    // Trailing slashes are cut, "/opt/fw//" becoming "/opt/fw", but a lone "/" stays, since
    // emptying it would remove the override.
    g_override = dir;
    while (g_override.size() > 1 && g_override.back() == u'/') g_override.pop_back();
}

std::u16string joinPath(const std::u16string& dir, const std::u16string& name)
{
    if (dir.empty()) return name;
    if (dir.back() == u'/') return dir + name;
    return dir + u"/" + name;
}

} // namespace vlx
