#include "sim/UmockdevPresence.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vlxsim {

bool runsWithUmockdevPreload()
{
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "umockdev-preload");
}

namespace {
// umockdev delivers a test bed's udev events only from a process that runs with its preload
// library; elsewhere every attempt fails with an error message of its own.
bool canSendUevents()
{
    static const bool can = runsWithUmockdevPreload();
    return can;
}
} // namespace

UmockdevPresence::UmockdevPresence(UMockdevTestbed* testbed, std::string usbSysPath, uint16_t vendorId,
                                   std::vector<std::string> ttySysPaths)
    : m_testbed(testbed), m_usbSysPath(std::move(usbSysPath)), m_vendorId(vendorId),
      m_ttySysPaths(std::move(ttySysPaths))
{
}

void UmockdevPresence::goAway()
{
    umockdev_testbed_set_attribute(m_testbed, m_usbSysPath.c_str(), "idVendor", "0000");
    if (canSendUevents())
        for (const auto& tty : m_ttySysPaths) umockdev_testbed_uevent(m_testbed, tty.c_str(), "remove");
}

void UmockdevPresence::comeBack()
{
    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04x", m_vendorId);
    umockdev_testbed_set_attribute(m_testbed, m_usbSysPath.c_str(), "idVendor", vendor);
    if (canSendUevents())
        for (const auto& tty : m_ttySysPaths) umockdev_testbed_uevent(m_testbed, tty.c_str(), "add");
}

} // namespace vlxsim
