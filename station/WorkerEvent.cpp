/*
 * Writes a worker's event as one JSON object on a line and reads such a line back. Both directions
 * name the kind through kKinds and then switch on it for the fields that belong to that kind, so a
 * field or kind has to be changed in both switches together. The reader goes through the fields
 * first and looks at the collected error once at the end; an event is handed out only when nothing
 * was refused.
 */
#include "station/WorkerEvent.h"

#include "platform/SerialText.h"
#include "station/JsonFields.h"
#include "station/NameTable.h"

namespace {

// Used both ways, kind to name and name to kind. A kind without an entry here has no name to
// write, and no line can be read back as it.
constexpr Named<WorkerEventKind> kKinds[] = {
    {WorkerEventKind::Discovery, "discovery"},
    {WorkerEventKind::Wait, "wait"},
    {WorkerEventKind::Block, "block"},
    {WorkerEventKind::Restart, "restart"},
    {WorkerEventKind::ReadBack, "read-back"},
    {WorkerEventKind::Image, "image"},
    {WorkerEventKind::Result, "result"},
    {WorkerEventKind::StationWaiting, "station-waiting"},
    {WorkerEventKind::StationRefused, "station-refused"},
};

// The keys of the result event's phases.
constexpr const char* kTransferMs = "transfer_ms";
constexpr const char* kRestartMs = "restart_ms";
constexpr const char* kReadBackMs = "read_back_ms";
constexpr const char* kCheckMs = "check_ms";

// Goes through a double, which holds whole numbers exactly up to 2^53; beyond that neighbours
// merge, 9007199254740993 becoming 9007199254740992.
picojson::value number(int64_t n)
{
    return picojson::value(static_cast<double>(n));
}

using jsonfields::numberOrNull;

} // namespace

const char* eventName(WorkerEventKind kind)
{
    const auto* e = entryOf(kKinds, kind);
    return e ? e->name : "";
}

std::string writeWorkerEvent(const WorkerEvent& e)
{
    // picojson's object is a sorted map, so the keys come out in alphabetical order, not in the
    // order they are set here.
    picojson::object o;
    o["event"] = picojson::value(eventName(e.kind));
    o["time_ms"] = number(e.timeMs);
    o["serial"] = e.serial.empty() ? picojson::value() : picojson::value(e.serial);
    const auto hex = e.serial.empty() ? std::nullopt : vlx::serialHexOf(e.serial);
    // For those who read the line: readWorkerEvent takes only "serial" and ignores this key.
    o["serial_hex"] = hex ? picojson::value(*hex) : picojson::value();
    // A slot of 0 or less is left out, not written as 0, because the reader refuses a slot below
    // 1.
    if (e.slot > 0) o["slot"] = number(e.slot);
    switch (e.kind) {
    case WorkerEventKind::Discovery:
        o["port"] = number(e.port);
        // With a port above 0 the key is there even without a record, as null; otherwise it is
        // absent.
        if (e.port > 0) o["record"] = e.record ? picojson::value(*e.record) : picojson::value();
        break;
    case WorkerEventKind::Wait:
    case WorkerEventKind::Restart: o["result"] = number(e.result); break;
    case WorkerEventKind::Block:
        o["index"] = number(e.index);
        o["count"] = number(e.count);
        o["bytes"] = number(e.bytes);
        o["rate"] = number(e.rate);
        break;
    case WorkerEventKind::ReadBack:
        o["try"] = number(e.attempt);
        o["accepted"] = picojson::value(e.accepted);
        break;
    case WorkerEventKind::Image:
        o["size"] = number(e.size);
        o["sha256"] = picojson::value(e.sha256);
        break;
    case WorkerEventKind::Result: {
        o["status"] = numberOrNull(e.status);
        o["exit"] = number(e.exitStatus);
        o["outcome"] = picojson::value(outcomeName(e.outcome));
        picojson::object phases;
        phases[kTransferMs] = numberOrNull(e.phases.transferMs);
        phases[kRestartMs] = numberOrNull(e.phases.restartMs);
        phases[kReadBackMs] = numberOrNull(e.phases.readBackMs);
        phases[kCheckMs] = numberOrNull(e.phases.checkMs);
        o["phases"] = picojson::value(std::move(phases));
        break;
    }
    case WorkerEventKind::StationWaiting: break;
    case WorkerEventKind::StationRefused: o["reason"] = picojson::value(e.reason); break;
    }
    // Serialised without indentation and with line breaks in strings escaped, so an event stays on
    // one line. The line end itself is left to the caller.
    return picojson::value(std::move(o)).serialize();
}

WorkerLine readWorkerEvent(std::string_view line)
{
    WorkerLine out;
    const auto object = jsonfields::objectOfLine(line, out.error);
    if (!object) return out;
    // Set before any field is checked, so the caller can tell an object with bad fields from a
    // line that is no JSON object; both come back with an error and no event.
    out.jsonObject = true;
    jsonfields::Reader r(*object);
    const std::string name = r.text("event");
    const auto* kind = entryNamed(kKinds, name);
    // Refused only while nothing else is wrong, so that a missing "event" keeps its own message.
    if (r.ok() && !kind) r.refuse<int>("event", "names no event");
    WorkerEvent e;
    // Discovery merely stands in for an unknown name so that the switch can run; the reader has
    // already failed by then, and the event is dropped at the end.
    e.kind = kind ? kind->value : WorkerEventKind::Discovery;
    e.timeMs = r.number<int64_t>("time_ms");
    e.serial = r.textOrNull("serial").value_or("");
    if (const auto slot = r.numberOrNull<int>("slot")) {
        if (*slot < 1) r.refuse<int>("slot", "is not a slot number");
        e.slot = *slot;
    }
    switch (e.kind) {
    case WorkerEventKind::Discovery:
        e.port = r.number<int32_t>("port");
        // Only a run that took its port names a record.
        if (e.port > 0) e.record = r.textOrNull("record");
        break;
    case WorkerEventKind::Wait:
    case WorkerEventKind::Restart: e.result = r.number<int32_t>("result"); break;
    case WorkerEventKind::Block:
        e.index = r.number<int32_t>("index");
        e.count = r.number<int32_t>("count");
        e.bytes = r.number<int64_t>("bytes");
        e.rate = r.number<int64_t>("rate");
        break;
    case WorkerEventKind::ReadBack:
        e.attempt = r.number<int32_t>("try");
        e.accepted = r.boolean("accepted");
        break;
    case WorkerEventKind::Image:
        e.size = r.number<int64_t>("size");
        e.sha256 = r.text("sha256");
        break;
    case WorkerEventKind::Result: {
        e.status = r.numberOrNull<int32_t>("status");
        e.exitStatus = r.number<int32_t>("exit");
        const std::string outcome = r.text("outcome");
        if (const auto named = outcomeNamed(outcome)) e.outcome = *named;
        else if (r.ok()) r.refuse<int>("outcome", "names no outcome");
        // Null phases leave the times as WorkerEvent starts them.
        if (const auto* phases = r.objectOrNull("phases")) {
            jsonfields::Reader p(*phases);
            e.phases.transferMs = p.numberOrNull<int64_t>(kTransferMs);
            e.phases.restartMs = p.numberOrNull<int64_t>(kRestartMs);
            e.phases.readBackMs = p.numberOrNull<int64_t>(kReadBackMs);
            e.phases.checkMs = p.numberOrNull<int64_t>(kCheckMs);
            // The nested reader keeps its own error, so it is passed on to the outer one;
            // otherwise a bad phase time would go unnoticed and the event would be accepted.
            if (!p.ok()) r.refuse<int>("phases", p.error().c_str());
        }
        break;
    }
    case WorkerEventKind::StationWaiting: break;
    case WorkerEventKind::StationRefused: e.reason = r.text("reason"); break;
    }
    if (!r.ok()) {
        out.error = r.error();
        return out;
    }
    out.event = std::move(e);
    return out;
}
