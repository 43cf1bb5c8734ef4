#pragma once
// The user's folders of the XDG base directory specification: $VARIABLE/<relative> when the
// variable holds an absolute path, else $HOME/<fallback>/<relative> (the current folder when
// HOME is unset too).
#include <cstdlib>
#include <string>

namespace vlx {

inline std::string xdgUserPath(const char* variable, const char* homeFallback, const std::string& relative)
{
    const char* dir = std::getenv(variable);
    if (dir && *dir == '/') return std::string(dir) + "/" + relative;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/" + homeFallback + "/" + relative;
}

} // namespace vlx
