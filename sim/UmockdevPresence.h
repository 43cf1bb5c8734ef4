#pragma once
// A unit's USB device on the umockdev test bed: while it is away its idVendor reads 0000,
// so that enumeration passes it by. Going and coming are announced as remove and add
// uevents of its ttys, as the kernel does, for programs that watch with a udev monitor
// (only when this process runs with umockdev's preload library, which delivers them).
#include "sim/LinkEnd.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vlxsim {

// This process runs with umockdev's preload library (under umockdev-wrapper).
bool runsWithUmockdevPreload();

class UmockdevPresence : public UsbPresence {
public:
    UmockdevPresence(UMockdevTestbed* testbed, std::string usbSysPath, uint16_t vendorId,
                     std::vector<std::string> ttySysPaths);
    void goAway() override;
    void comeBack() override;

private:
    UMockdevTestbed* m_testbed;
    std::string m_usbSysPath;
    uint16_t m_vendorId;
    std::vector<std::string> m_ttySysPaths;
};

} // namespace vlxsim
