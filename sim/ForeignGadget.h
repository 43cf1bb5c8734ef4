#pragma once
// A gadget of another vendor with one ACM function that never answers and keeps every byte
// the host sends it: the device a program must leave alone.
#include "platform/WakeEvent.h"
#include "sim/GadgetTree.h"
#include "sim/GadgetTty.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace vlxsim {

class ForeignGadget {
public:
    // Builds the gadget tree; `devDir` holds its ttyGS. Throws like GadgetTree.
    ForeignGadget(ConfigFs& fs, const std::string& configfsRoot, const std::string& devDir, const GadgetDescription& description);
    ~ForeignGadget();
    ForeignGadget(const ForeignGadget&) = delete;
    ForeignGadget& operator=(const ForeignGadget&) = delete;

    // Binds to `udc` and starts recording; false (with the reason in `error`) when it could not.
    bool plugIn(const std::string& udc, std::string& error);
    bool pluggedIn() const { return m_running; }
    std::vector<uint8_t> received() const;

private:
    void run();

    GadgetTree m_tree;
    std::unique_ptr<GadgetTty> m_tty;
    vlx::WakeEvent m_stop;   // wakes the recording thread to end
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_received;
};

} // namespace vlxsim
