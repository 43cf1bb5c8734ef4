/*
 * Creates a USB gadget as a configfs folder tree, binds it to a UDC and takes it apart again. The
 * constructor notes each folder and link it makes, and remove() walks those notes backwards,
 * because configfs refuses to delete a folder that still has something made inside it or linked to
 * it. The free functions find the ttyGS that belongs to a function and the UDCs no gadget has
 * claimed.
 */
#include "sim/GadgetTree.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vlxsim {
namespace {

// `digits` does not count the 0x: hex(0xEF, 2) gives "0xef" and hex(1, 4) gives "0x0001".
std::string hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string trimmed(const std::string& text)
{
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(0, end);
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Folder order is unspecified; sorting makes the choice of a free UDC repeatable. A folder
    // that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

GadgetTree::GadgetTree(ConfigFs& fs, std::string configfsRoot, const GadgetDescription& d)
    : m_fs(fs), m_dir(std::move(configfsRoot) + "/" + d.name), m_functions(d.acmFunctions)
{
    try {
        makeDir(m_dir);
        writeAttribute("idVendor", hex(d.vendorId, 4));
        writeAttribute("idProduct", hex(d.productId, 4));
        writeAttribute("bcdDevice", hex(d.bcdDevice, 4));
        writeAttribute("bDeviceClass", hex(d.deviceClass, 2));
        writeAttribute("bDeviceSubClass", hex(d.deviceSubClass, 2));
        writeAttribute("bDeviceProtocol", hex(d.deviceProtocol, 2));
        // 0x409 is the USB language code for US English.
        makeDir(m_dir + "/strings/0x409");
        writeAttribute("strings/0x409/serialnumber", d.serialNumber);
        writeAttribute("strings/0x409/manufacturer", d.manufacturer);
        writeAttribute("strings/0x409/product", d.product);
        for (const auto& f : m_functions) makeDir(m_dir + "/functions/" + f);
        makeDir(m_dir + "/configs/c.1");
        makeDir(m_dir + "/configs/c.1/strings/0x409");
        // Linking puts a function into the configuration, so it must already exist. The kernel
        // numbers the interfaces in the order of these links.
        for (const auto& f : m_functions) {
            const std::string link = m_dir + "/configs/c.1/" + f;
            if (int e = m_fs.makeLink(m_dir + "/functions/" + f, link))
                throw std::runtime_error("cannot link " + link + ": " + std::strerror(e));
            m_made.push_back({true, link});
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so a half-built tree has to be
        // removed here.
        remove();
        throw;
    }
}

GadgetTree::~GadgetTree() { remove(); }

void GadgetTree::makeDir(const std::string& path)
{
    if (int e = m_fs.makeDir(path)) throw std::runtime_error("cannot make " + path + ": " + std::strerror(e));
    // Noted only after success: if the folder already existed, mkdir fails and remove() leaves
    // that folder alone.
    m_made.push_back({false, path});
}

void GadgetTree::writeAttribute(const std::string& name, const std::string& text)
{
    const std::string path = m_dir + "/" + name;
    if (int e = m_fs.write(path, text)) throw std::runtime_error("cannot write " + path + ": " + std::strerror(e));
}

std::vector<int> GadgetTree::portNumbers() const
{
    std::vector<int> ports;
    for (const auto& f : m_functions) {
        const std::string path = m_dir + "/functions/" + f + "/port_num";
        // The kernel picks the port number when the function folder is made, so it is read back
        // rather than assumed; it can be read before the gadget is bound.
        auto text = m_fs.read(path);
        const int port = text ? parsePortNum(*text) : -1;
        if (port < 0) throw std::runtime_error("cannot read " + path);
        ports.push_back(port);
    }
    return ports;
}

void GadgetTree::bind(const std::string& udc)
{
    if (int e = m_fs.write(m_dir + "/UDC", udc)) throw std::runtime_error("cannot bind " + m_dir + " to " + udc + ": " + std::strerror(e));
    // Set only after the write succeeded, so unbind() does nothing after a failed first bind.
    m_udc = udc;
}

void GadgetTree::unbind()
{
    if (m_udc.empty()) return;
    // An empty write never reaches the kernel; a lone newline unbinds.
    m_fs.write(m_dir + "/UDC", "\n");
    m_udc.clear();
}

bool GadgetTree::remove()
{
    // A bound gadget is in use by its controller, so it is released before its parts are deleted.
    unbind();
    bool all = true;
    while (!m_made.empty()) {
        const Made made = m_made.back();
        m_made.pop_back();
        // One failure does not stop the rest. Each note is dropped whether or not its removal
        // worked, so a second call finds nothing to do and returns true.
        if ((made.isLink ? m_fs.removeLink(made.path) : m_fs.removeDir(made.path)) != 0) all = false;
    }
    return all;
}

std::string gadgetTtyPath(const std::string& devDir, int portNum) { return devDir + "/ttyGS" + std::to_string(portNum); }

int parsePortNum(const std::string& text)
{
    const std::string t = trimmed(text);
    int value = -1;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // The whole text must be a number: "3\n" gives 3 after trimming, while "3x", "-1" and an empty
    // text give -1.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value < 0) return -1;
    return value;
}

std::vector<std::string> freeUdcs(ConfigFs& fs, const std::string& udcClassDir, const std::string& configfsRoot)
{
    std::vector<std::string> taken;
    // An unbound gadget reads back as an empty name, which matches no UDC. An entry whose UDC file
    // cannot be opened is passed over.
    for (const auto& gadget : entries(configfsRoot))
        if (auto udc = fs.read(configfsRoot + "/" + gadget + "/UDC")) taken.push_back(trimmed(*udc));
    std::vector<std::string> free;
    for (const auto& udc : entries(udcClassDir))
        if (std::find(taken.begin(), taken.end(), udc) == taken.end()) free.push_back(udc);
    return free;
}

} // namespace vlxsim
