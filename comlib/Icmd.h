#pragma once
// What the executor drives: a command gives the bytes of each request, takes the bytes of
// each reply and says whether more exchanges follow. The versions here make a command that
// does nothing.
#include <cstdint>
#include <vector>

namespace halvik::com {

class Icmd {
public:
    // Which exchange of an execution is meant.
    enum class State : int32_t {
        Start = 0,    // the first exchange
        Continue = 1, // a follow-up exchange of the same execution
        Cancel = 2,   // the first exchange of a cancel sequence
    };

    Icmd() = default;
    Icmd(const Icmd&) = default;
    Icmd& operator=(const Icmd&) = default;
    virtual ~Icmd() = default;

    virtual void prepare() {}
    virtual void resetReply() {}
    virtual void complete() {}
    virtual std::vector<uint8_t> buildFrame(State /*state*/) const { return {}; }
    virtual void parseFrame(State /*state*/, const std::vector<uint8_t>& /*frame*/) {}
    virtual bool canCancel() const { return false; }
    // Asked with the state of the exchange just done.
    virtual bool hasNextExchange(State /*state*/) const { return false; }
    // Milliseconds to pause before the next exchange.
    virtual int32_t nextExchangeDelay(State /*state*/) const { return 0; }
    // Milliseconds to wait for the reply of an exchange.
    virtual int32_t replyTimeout(State /*state*/) const { return 5000; }
    virtual bool isStatusOk() const { return false; }

    // Non-zero: the executor calls prepare() at the start of every execution.
    uint8_t m_needPrepare = 0;
};

} // namespace halvik::com
