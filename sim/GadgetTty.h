#pragma once
// The unit's end of one link on a real kernel: the gadget tty (/dev/ttyGS<n>) of one ACM
// function, in raw mode. A USB disconnect hangs it up, so it is opened afresh after every
// appearance. Program-side opens cannot be seen from here: opens() and closes() stay 0.
#include "platform/UniqueFd.h"
#include "sim/LinkEnd.h"

#include <string>

namespace vlxsim {

class GadgetTty : public LinkEnd {
public:
    explicit GadgetTty(std::string path);
    ~GadgetTty() override;
    GadgetTty(const GadgetTty&) = delete;
    GadgetTty& operator=(const GadgetTty&) = delete;

    bool open() override;
    void close() override;
    bool present() const override { return m_fd.valid(); }
    int readFd() const override { return m_fd.get(); }
    bool drain(std::vector<uint8_t>& into) override;
    void send(std::span<const uint8_t> bytes) override;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    vlx::UniqueFd m_fd;
};

} // namespace vlxsim
