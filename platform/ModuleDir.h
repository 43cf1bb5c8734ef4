#pragma once
#include <string>

namespace vlx {
// Folder of the running program (of /proc/self/exe), without a trailing slash, unless an
// override is set: the terminal front end and tests point it at an update package folder.
std::u16string moduleDir();
void setModuleDirOverride(const std::u16string& dir); // empty text removes the override
// Folder of the running program itself, whatever override is set.
std::u16string programDir();
// The top of the build tree a program folder sits in (one or two folders below it, the top
// known by its CMakeCache.txt), without a trailing slash; empty outside a build tree.
std::string buildTreeTop(const std::string& programFolder);
// Joins a folder and a file name with '/'.
std::u16string joinPath(const std::u16string& dir, const std::u16string& name);
} // namespace vlx

// The program's folder; every file the program opens is looked for there.
inline std::u16string GetModuleDir() { return vlx::moduleDir(); }
