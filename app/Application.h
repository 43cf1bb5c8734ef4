#pragma once
// The application object: owns the message-box rule (every box carries string 500 as its
// caption) and remembers whether a resource package replaced the built-in resources.
#include <cstdint>
#include <string>

// What a front end provides to show a box. Must be callable from any thread and block
// until the user answered; returns IDOK, IDYES or IDNO.
class IMessageBoxHost {
public:
    virtual ~IMessageBoxHost() = default;
    virtual int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) = 0;
};

class CVLX730NANEFirmUpdateApp {
public:
    virtual ~CVLX730NANEFirmUpdateApp() = default;
    virtual int DoMessageBox(const std::u16string& text, uint32_t type, uint32_t helpId);

    void SetMessageBoxHost(IMessageBoxHost* host) { m_host = host; }

    // Non-null when a resource package was loaded; set by the window front end.
    void* m_hResDll = nullptr;

private:
    IMessageBoxHost* m_host = nullptr;
};

// The one application object.
CVLX730NANEFirmUpdateApp& theApp();
