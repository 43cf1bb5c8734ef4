#pragma once
// The file operations a gadget tree is built with. The kernel's configfs makes attribute
// files and default groups by itself; tests replace these operations to stand in for it
// in a plain folder and to see the order of the operations.
#include <optional>
#include <string>

namespace vlxsim {

class ConfigFs {
public:
    virtual ~ConfigFs() = default;
    // Each returns 0 or the errno of the failure.
    virtual int makeDir(const std::string& path);
    virtual int removeDir(const std::string& path);
    virtual int makeLink(const std::string& target, const std::string& path);
    virtual int removeLink(const std::string& path);
    // Writes `text` in one write() call (configfs takes an attribute in one piece).
    virtual int write(const std::string& path, const std::string& text);
    virtual std::optional<std::string> read(const std::string& path);
};

} // namespace vlxsim
