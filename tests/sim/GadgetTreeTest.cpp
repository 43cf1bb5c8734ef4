// The gadget side of the virtual unit without a kernel: the configfs tree written into a
// temporary folder by a stand-in for configfs, its removal order, and the sysfs look-ups.
#include "sim/GadgetTree.h"
#include "sim/HostTty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates missing parent folders first, so a test can name a deep file directly. The temporary
// stream closes at the end of its statement, so the text is in the file when the function returns.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Owns one scratch folder for a test. Declare it before the objects that work inside it: locals
// are destroyed in reverse order, so a GadgetTree can still take itself down before the folder
// goes.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/vlx-gadget-XXXXXX";
        path = ::mkdtemp(templ);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Plain folders behaving as configfs does where it matters here: a new gadget comes with
// its default groups, a new function with its port_num, removing a folder takes its
// attribute files along. Every call is logged; `failOn` makes one path's creation fail.
class FakeConfigFs : public vlxsim::ConfigFs {
public:
    explicit FakeConfigFs(fs::path root) : m_root(std::move(root)) {}

    std::vector<std::string> log;
    // Compared with the full path given to makeDir, not with the shortened form used in the log.
    std::string failOn;

    int makeDir(const std::string& path) override
    {
        // Logged before the outcome is known, so a creation that fails still shows up as a mkdir
        // line.
        log.push_back("mkdir " + rel(path));
        if (path == failOn) return EACCES;
        // The folder itself has to exist before its default entries can be put inside. Results are
        // error numbers, with 0 for success.
        if (int e = ConfigFs::makeDir(path)) return e;
        const fs::path p(path);
        // The kind of folder is told from its parent: directly under the root it is a gadget,
        // under "configs" a configuration, under "functions" a function.
        if (p.parent_path() == m_root)
            for (const char* group : {"functions", "configs", "strings"}) fs::create_directory(p / group);
        if (p.parent_path().filename() == "configs") fs::create_directory(p / "strings");
        // Ports are handed out in order of creation, so the unit's two functions get 0 and 1. The
        // newline makes the reader cope with a line ending in the file.
        if (p.parent_path().filename() == "functions") writeText(p / "port_num", std::to_string(m_nextPort++) + "\n");
        return 0;
    }
    int removeDir(const std::string& path) override
    {
        log.push_back("rmdir " + rel(path));
        for (const auto& e : fs::directory_iterator(path))
            if (e.is_regular_file() || (e.is_directory() && fs::is_empty(e.path()))) fs::remove(e.path());
        return ConfigFs::removeDir(path);
    }
    int makeLink(const std::string& target, const std::string& path) override
    {
        log.push_back("link " + rel(path));
        return ConfigFs::makeLink(target, path);
    }
    int removeLink(const std::string& path) override
    {
        log.push_back("unlink " + rel(path));
        return ConfigFs::removeLink(path);
    }
    int write(const std::string& path, const std::string& text) override
    {
        // Only writes to UDC are logged, since binding and unbinding are the writes whose place in
        // the order matters. The text is kept as it is, so an unbind reads "UDC=" followed by a
        // newline.
        if (fs::path(path).filename() == "UDC") log.push_back("UDC=" + text);
        return ConfigFs::write(path, text);
    }

private:
    // Makes log lines independent of the random folder name, so expected lists can be constants:
    // the gadget folder is logged as "g".
    std::string rel(const std::string& path) const { return fs::path(path).lexically_relative(m_root).string(); }
    fs::path m_root;
    int m_nextPort = 0;
};

// The first test compares these values with the files written from them, so a change here needs
// the same change in its attribute table.
vlxsim::GadgetDescription unitGadget()
{
    vlxsim::GadgetDescription d;
    d.name = "g";
    d.vendorId = 0x2e4b;
    d.productId = 0x0501;
    d.bcdDevice = 0x0100;
    d.deviceClass = 0xEF;
    d.deviceSubClass = 0x02;
    d.deviceProtocol = 0x01;
    d.serialNumber = "00012AB3";
    d.manufacturer = "maker";
    d.product = "unit";
    d.acmFunctions = {"acm.0a", "acm.0b"};
    return d;
}

// Children go before their parents, and links before the configuration and functions they join.
// Within links and functions the last one made goes first. The default groups have no lines of
// their own because removeDir clears them along with their owner.
const std::vector<std::string> kTeardown = {
    "unlink g/configs/c.1/acm.0b", "unlink g/configs/c.1/acm.0a", "rmdir g/configs/c.1/strings/0x409",
    "rmdir g/configs/c.1",         "rmdir g/functions/acm.0b",    "rmdir g/functions/acm.0a",
    "rmdir g/strings/0x409",       "rmdir g",
};

// rfind with position 0 can match only at the start of the line, so this is a prefix test. It
// keeps the relative order of the lines.
std::vector<std::string> removals(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const auto& line : log)
        if (line.rfind("rmdir", 0) == 0 || line.rfind("unlink", 0) == 0) out.push_back(line);
    return out;
}

TEST(GadgetTree, WritesTheUnitsDescriptorStringsAndFunctionsInOrder)
{
    TempDir root;
    FakeConfigFs configfs(root.path);
    vlxsim::GadgetTree tree(configfs, root.path.string(), unitGadget());
    const fs::path g = root.path / "g";

    // Values are compared exactly: lower-case hex with 0x, four digits for the 16-bit fields and
    // two for the class bytes, and no newline at the end.
    const std::pair<const char*, const char*> attributes[] = {
        {"idVendor", "0x2e4b"},     {"idProduct", "0x0501"},       {"bcdDevice", "0x0100"},
        {"bDeviceClass", "0xef"},   {"bDeviceSubClass", "0x02"},   {"bDeviceProtocol", "0x01"},
        {"strings/0x409/serialnumber", "00012AB3"}, {"strings/0x409/manufacturer", "maker"},
        {"strings/0x409/product", "unit"},
    };
    for (const auto& [file, value] : attributes) EXPECT_EQ(readText(g / file), value) << file;

    // Linked in order: the first function becomes interfaces 00/01, the second 02/03.
    std::vector<std::string> links;
    // The blank after "link" belongs to the prefix, and "unlink" lines do not match because the
    // search is tied to the start of the line.
    for (const auto& line : configfs.log)
        if (line.rfind("link ", 0) == 0) links.push_back(line);
    EXPECT_EQ(links, (std::vector<std::string>{"link g/configs/c.1/acm.0a", "link g/configs/c.1/acm.0b"}));
    EXPECT_EQ(fs::read_symlink(g / "configs/c.1/acm.0a"), g / "functions/acm.0a");
    EXPECT_TRUE(fs::is_directory(g / "configs/c.1/strings/0x409"));

    EXPECT_EQ(tree.portNumbers(), (std::vector<int>{0, 1}));
    EXPECT_EQ(vlxsim::gadgetTtyPath("/dev", tree.portNumbers()[1]), "/dev/ttyGS1");
}

TEST(GadgetTree, UnbindsThenRemovesLinksConfigurationFunctionsStringsAndGadget)
{
    TempDir root;
    FakeConfigFs configfs(root.path);
    {
        // The inner scope ends the tree's life while configfs and the folder are still there, so
        // the teardown can be examined afterwards.
        vlxsim::GadgetTree tree(configfs, root.path.string(), unitGadget());
        tree.bind("dummy_udc.0");
        tree.unbind();   // an unplug
        tree.bind("dummy_udc.0");
        EXPECT_EQ(readText(root.path / "g/UDC"), "dummy_udc.0");
        // Drops everything logged so far, so that what follows comes from the destructor alone.
        // The tree is bound at this point, which is why the first entry must be the unbind.
        configfs.log.clear();
    }
    // Calling front() on an empty vector is undefined, so the test has to stop here if nothing was
    // logged.
    ASSERT_FALSE(configfs.log.empty());
    EXPECT_EQ(configfs.log.front(), "UDC=\n");   // a lone newline: an empty write does nothing
    EXPECT_EQ(removals(configfs.log), kTeardown);
    EXPECT_FALSE(fs::exists(root.path / "g"));
}

TEST(GadgetTree, AFailedStepNamesItselfAndRemovesWhatWasMade)
{
    TempDir root;
    FakeConfigFs configfs(root.path);
    configfs.failOn = (root.path / "g/configs/c.1").string();
    try {
        // Construction throws here, so the removals checked below belong to the failed
        // construction and not to the end of a finished tree's life.
        vlxsim::GadgetTree tree(configfs, root.path.string(), unitGadget());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("configs/c.1"), std::string::npos) << e.what();
    }
    // This is the end of kTeardown: the configuration was never made, so neither it nor any link
    // has to be removed.
    EXPECT_EQ(removals(configfs.log),
              (std::vector<std::string>{"rmdir g/functions/acm.0b", "rmdir g/functions/acm.0a", "rmdir g/strings/0x409", "rmdir g"}));
    EXPECT_FALSE(fs::exists(root.path / "g"));
    EXPECT_EQ(std::count(configfs.log.begin(), configfs.log.end(), "UDC=\n"), 0);   // never bound
}

// The whole text must be a non-negative number with at most a newline after it; anything else
// gives -1. The last case is too large for a 32-bit int and must be refused, not wrapped.
TEST(GadgetTree, PortNumText)
{
    const std::pair<const char*, int> cases[] = {
        {"0\n", 0}, {"3", 3}, {"12\n", 12}, {"", -1}, {"\n", -1}, {"x", -1}, {"-1", -1}, {"1x", -1}, {"99999999999", -1},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(vlxsim::parsePortNum(text), port) << '"' << text << '"';
}

TEST(GadgetTree, FreeUdcsLeaveOutThoseAGadgetIsBoundTo)
{
    TempDir root;
    vlxsim::ConfigFs plain;
    const fs::path udcs = root.path / "udc", configfs = root.path / "usb_gadget";
    // Created out of order on purpose of the comparison below, which expects the names sorted.
    for (const char* udc : {"dummy_udc.1", "dummy_udc.0", "dummy_udc.2"}) fs::create_directories(udcs / udc);
    writeText(configfs / "other/UDC", "dummy_udc.1\n");
    // A UDC file holding just a newline means the gadget is not bound, so it must not take a
    // controller off the list.
    writeText(configfs / "unbound/UDC", "\n");
    EXPECT_EQ(vlxsim::freeUdcs(plain, udcs, configfs), (std::vector<std::string>{"dummy_udc.0", "dummy_udc.2"}));
    // A missing UDC folder counts as no free controllers and does not raise an error.
    EXPECT_TRUE(vlxsim::freeUdcs(plain, root.path / "none", configfs).empty());
}

TEST(HostTty, FindsTheTtyOfAnInterfaceByVendorAndSerial)
{
    TempDir root;
    const fs::path usb = root.path / "devices/dummy_hcd.0/usb1/1-1";
    writeText(usb / "idVendor", "2e4b\n");
    writeText(usb / "serial", "00012AB3\n");
    const fs::path ttys = root.path / "class/tty";
    fs::create_directories(ttys);
    // Each tty's device link leads to an interface folder, whose parent holds vendor and serial.
    // The second digit of the interface number completes the folder name: "02" gives 1-1:1.2.
    for (auto [intf, tty] : {std::pair{"00", "ttyACM1"}, std::pair{"02", "ttyACM4"}}) {
        const fs::path dir = usb / (std::string("1-1:1.") + intf[1]);
        writeText(dir / "bInterfaceNumber", std::string(intf) + "\n");
        fs::create_directories(ttys / tty);
        fs::create_directory_symlink(dir, ttys / tty / "device");
    }
    // An entry like this has to be skipped without ending the search.
    fs::create_directories(ttys / "ttyS0");   // no device link

    const std::string dir = ttys.string();
    // The result is the number in the tty's name, not the interface number: interface 0 sits on
    // ttyACM1 and interface 2 on ttyACM4. The four look-ups after these two each miss on one point
    // and give -1.
    EXPECT_EQ(vlxsim::findHostTty(dir, 0x2e4b, "00012AB3", 0), 1);
    EXPECT_EQ(vlxsim::findHostTty(dir, 0x2e4b, "00012AB3", 2), 4);
    EXPECT_EQ(vlxsim::findHostTty(dir, 0x2e4b, "00012AB4", 0), -1);
    EXPECT_EQ(vlxsim::findHostTty(dir, 0x0403, "00012AB3", 0), -1);
    EXPECT_EQ(vlxsim::findHostTty(dir, 0x2e4b, "00012AB3", 1), -1);
    EXPECT_EQ(vlxsim::findHostTty((root.path / "missing").string(), 0x2e4b, "00012AB3", 0), -1);
}

} // namespace
