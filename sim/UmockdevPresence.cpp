#include "sim/UmockdevPresence.h"

#include <umockdev.h>

#include <cstdio>

namespace vlxsim {

UmockdevPresence::UmockdevPresence(UMockdevTestbed* testbed, std::string usbSysPath, uint16_t vendorId)
    : m_testbed(testbed), m_usbSysPath(std::move(usbSysPath)), m_vendorId(vendorId)
{
}

void UmockdevPresence::goAway() { umockdev_testbed_set_attribute(m_testbed, m_usbSysPath.c_str(), "idVendor", "0000"); }

void UmockdevPresence::comeBack()
{
    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04x", m_vendorId);
    umockdev_testbed_set_attribute(m_testbed, m_usbSysPath.c_str(), "idVendor", vendor);
}

} // namespace vlxsim
