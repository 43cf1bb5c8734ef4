#include "ui/terminal/JsonProgress.h"

#include "platform/Clock.h"

#include <picojson.h>

namespace {
picojson::object event(const char* name)
{
    picojson::object o;
    o["event"] = picojson::value(name);
    o["time_ms"] = picojson::value(static_cast<double>(vlx::clock().wallMs()));
    return o;
}

picojson::value number(int64_t n)
{
    return picojson::value(static_cast<double>(n));
}
} // namespace

void JsonProgress::emit(const std::string& json)
{
    m_out.write(json + "\n");
}

void JsonProgress::onDiscovery(int32_t port)
{
    auto o = event("discovery");
    o["port"] = number(port);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onWaitExchange(int32_t result)
{
    // The transfer follows at once; its rate is measured from here.
    m_transferStartMs.store(vlx::clock().tickMs());
    auto o = event("wait");
    o["result"] = number(result);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onBlock(int32_t index, int32_t count, int64_t bytes)
{
    const uint64_t elapsedMs = vlx::clock().tickMs() - m_transferStartMs.load();
    auto o = event("block");
    o["index"] = number(index);
    o["count"] = number(count);
    o["bytes"] = number(bytes);
    o["rate"] = number(elapsedMs > 0 ? static_cast<int64_t>(static_cast<double>(bytes) * 1000.0 /
                                                             static_cast<double>(elapsedMs))
                                     : 0);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onRestart(int32_t result)
{
    auto o = event("restart");
    o["result"] = number(result);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onReadBackTry(int32_t attempt, bool accepted)
{
    auto o = event("read-back");
    o["try"] = number(attempt);
    o["accepted"] = picojson::value(accepted);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onImage(int64_t size, const std::string& sha256)
{
    auto o = event("image");
    o["size"] = number(size);
    o["sha256"] = picojson::value(sha256);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onResult(int32_t exitStatus, const std::string& outcome, const std::string& serial,
                            std::optional<int32_t> status)
{
    auto o = event("result");
    o["status"] = status ? number(*status) : picojson::value();
    o["exit"] = number(exitStatus);
    o["outcome"] = picojson::value(outcome);
    o["serial"] = picojson::value(serial);
    emit(picojson::value(std::move(o)).serialize());
}

void JsonProgress::onStationWaiting()
{
    emit(picojson::value(event("station-waiting")).serialize());
}

void JsonProgress::onStationSkipped(const std::string& why)
{
    auto o = event("station-refused");
    o["reason"] = picojson::value(why);
    emit(picojson::value(std::move(o)).serialize());
}
