#pragma once
// Events of an update run as it goes, for front ends that report progress to machines.
// The core only reports; formatting belongs to the front end. Block and read-back events
// come from the update worker thread, the others from the dialog thread.
#include <cstdint>
#include <string_view>

class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Discovery is over: the unit's port, or a Discovery:: code.
    virtual void onDiscovery(int32_t /*port*/) {}
    // The wait request before the transfer was answered (or not): its result.
    virtual void onWaitExchange(int32_t /*result*/) {}
    // Block `index` (from 0) of `count` was accepted; `bytes` of the image are sent so far.
    virtual void onBlock(int32_t /*index*/, int32_t /*count*/, int64_t /*bytes*/) {}
    // Every try of block `index` (from 0) of `count` failed; `result` is the last try's.
    virtual void onBlockFailed(int32_t /*index*/, int32_t /*count*/, int32_t /*tries*/, int32_t /*result*/) {}
    // The restart request's result.
    virtual void onRestart(int32_t /*result*/) {}
    // One try of the version read-back (from 1) ended; `accepted` when the unit answered.
    virtual void onReadBackTry(int32_t /*attempt*/, bool /*accepted*/) {}
    // The firmware version the restarted unit reported (without its two leading characters).
    virtual void onVersionReported(std::u16string_view /*version*/) {}
};

// The observer in use; one that ignores everything unless another is installed.
RunObserver& runObserver();
// Installs an observer (nullptr restores the silent one). The caller keeps ownership and
// keeps it alive until it is replaced.
void setRunObserver(RunObserver* observer);
