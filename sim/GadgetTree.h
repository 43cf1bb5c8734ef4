#pragma once
// One USB gadget in configfs: the device descriptor, its English strings, one configuration
// with CDC-ACM functions linked in order (the first becomes interfaces 00/01 on the host,
// the second 02/03), and its binding to a UDC. Whatever it made is removed again in the
// reverse order (links out of the configuration, configuration strings, configuration,
// functions, gadget strings, gadget), also when building fails half-way.
#include "sim/ConfigFs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlxsim {

struct GadgetDescription {
    std::string name;   // directory under the configfs root
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    uint8_t deviceClass = 0;
    uint8_t deviceSubClass = 0;
    uint8_t deviceProtocol = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::vector<std::string> acmFunctions;   // instance names, e.g. "acm.0a"
};

class GadgetTree {
public:
    // Builds the tree under `configfsRoot` (/sys/kernel/config/usb_gadget); throws
    // std::runtime_error naming the step that failed.
    GadgetTree(ConfigFs& fs, std::string configfsRoot, const GadgetDescription& description);
    ~GadgetTree();   // unbind() and remove()
    GadgetTree(const GadgetTree&) = delete;
    GadgetTree& operator=(const GadgetTree&) = delete;

    const std::string& dir() const { return m_dir; }
    // port_num of each ACM function, in the order of the description; throws when one
    // cannot be read.
    std::vector<int> portNumbers() const;

    // Plugs the gadget in on `udc` (a name from /sys/class/udc); throws on failure.
    void bind(const std::string& udc);
    // Unplugs it (the host sees a disconnect, the gadget ttys hang up).
    void unbind();
    const std::string& udc() const { return m_udc; }

    // Unbinds and removes everything made; false when some part could not be removed.
    bool remove();

private:
    struct Made {
        bool isLink;
        std::string path;
    };
    void makeDir(const std::string& path);
    void writeAttribute(const std::string& path, const std::string& text);

    ConfigFs& m_fs;
    std::string m_dir;
    std::vector<std::string> m_functions;
    std::vector<Made> m_made;
    std::string m_udc;
};

// "/dev/ttyGS<port_num>"
std::string gadgetTtyPath(const std::string& devDir, int portNum);

// The text of a port_num attribute as a number; -1 when it is none (bounds-checked).
int parsePortNum(const std::string& text);

// The UDCs in `udcClassDir` (/sys/class/udc) that no gadget under `configfsRoot` is bound
// to, sorted by name.
std::vector<std::string> freeUdcs(ConfigFs& fs, const std::string& udcClassDir, const std::string& configfsRoot);

} // namespace vlxsim
