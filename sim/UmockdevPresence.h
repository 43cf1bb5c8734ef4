#pragma once
// A unit's USB device on the umockdev test bed: while it is away its idVendor reads 0000,
// so that enumeration passes it by.
#include "sim/LinkEnd.h"

#include <cstdint>
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vlxsim {

class UmockdevPresence : public UsbPresence {
public:
    UmockdevPresence(UMockdevTestbed* testbed, std::string usbSysPath, uint16_t vendorId);
    void goAway() override;
    void comeBack() override;

private:
    UMockdevTestbed* m_testbed;
    std::string m_usbSysPath;
    uint16_t m_vendorId;
};

} // namespace vlxsim
