#pragma once
// A scripted USB command channel installed in place of the library's function table: it
// records every call and answers requests from a script or a reply function.
#include "platform/FrameEncoder.h"
#include "platform/HvVLX730Comm.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FakeReply {
    int32_t result;              // what RecvComm returns (bytes delivered, or an error)
    std::vector<uint8_t> bytes;  // copied into the caller's buffer
};

class FakeVLX730Channel {
public:
    // GetConnectNum / GetSerial / OpenUSBComm results.
    int32_t connectNum = 1;
    int32_t getSerialResult = 1;
    std::vector<uint32_t> connectedSerials;
    int32_t openResult = 0;
    // SendComm results in order; 0 once used up.
    std::deque<int32_t> sendResults;
    // Answers each RecvComm given the last frame sent; without one, RecvComm times out.
    std::function<FakeReply(const std::vector<uint8_t>& request)> replyTo;

    // Every call, e.g. "OpenUSBComm(76467)", "SendComm(76467,12)", "RecvComm(76467,65536,5)".
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> sentFrames;

    // Calls of one function, by the prefix of the recorded text.
    size_t countCalls(const std::string& prefix) const;
};

// Puts the fake in the library table for the guard's lifetime.
class ScopedFakeChannel {
public:
    explicit ScopedFakeChannel(FakeVLX730Channel& fake);
    ~ScopedFakeChannel();
    ScopedFakeChannel(const ScopedFakeChannel&) = delete;
    ScopedFakeChannel& operator=(const ScopedFakeChannel&) = delete;

private:
    HvVLX730Api m_saved;
};

// A type-'2' frame with this command name and parameters (given as text values).
std::vector<uint8_t> replyFrame(const std::string& command,
                                const std::vector<std::pair<std::string, std::string>>& params);
// The command name of a request frame ("" when it has none).
std::string requestName(const std::vector<uint8_t>& frame);

// A unit that answers each command name with the given parameters; unknown commands get
// no reply (a timeout).
using UnitSettings = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
std::function<FakeReply(const std::vector<uint8_t>&)> answerWith(UnitSettings settings);
