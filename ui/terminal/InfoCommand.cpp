#include "ui/terminal/InfoCommand.h"

#include "app/Discovery.h"
#include "check/SettingsCheckError.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/HvVLX730Comm.h"
#include "platform/SerialText.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"
#include "platform/UnitLock.h"
#include "station/ExitStatus.h"
#include "station/PortSlots.h"
#include "station/StationConfig.h"
#include "station/UnitWatch.h"
#include "transfer/Exchanges.h"
#include "transfer/SerialPort.h"
#include "transfer/UpdateStatus.h"
#include "ui/terminal/ProgramLine.h"

#include <picojson.h>

#include <cstdio>
#include <exception>
#include <map>
#include <vector>

namespace {

using halvik::com::SettingsGroups;

// A setting as it is shown: the unit's parameter name in lower case, and its value.
struct ShownSetting {
    std::string name;
    picojson::value value;
    bool word = false;   // a word of ours ("set", "empty"), not a text the unit holds
};

struct ShownGroup {
    const char* key;     // its --json key
    const char* title;   // its heading in the text, in English
    std::vector<ShownSetting> settings;
};

picojson::value number(int32_t value) { return picojson::value(static_cast<double>(value)); }

// A secret is never shown, only whether it holds anything.
picojson::value secretState(const std::string& secret) { return picojson::value(secret.empty() ? "empty" : "set"); }

// The four groups by their parameters, in the order the unit lists them. The one place that
// decides what of a unit's settings is shown, so that the FTP password cannot slip out in
// one of the outputs.
std::vector<ShownGroup> shownSettings(const SettingsGroups& g)
{
    const auto& cur = g.currentValues;
    const auto& war = g.warnings;
    const auto& rec = g.recordedData;
    const auto& srv = g.servers;
    std::vector<ShownSetting> recorded = {{"enable", number(rec.getENABLE())}, {"route", number(rec.getROUTE())}};
    for (uint32_t i = 0; i <= 8; ++i)
        recorded.push_back({"evt" + std::to_string(i), picojson::value(rec.getEVT(i))});
    for (auto s : std::vector<ShownSetting>{{"sbj", picojson::value(rec.getSBJ())},
                                            {"to1", picojson::value(rec.getTO1())},
                                            {"attach", picojson::value(rec.getATTACH())},
                                            {"dir", picojson::value(rec.getDIR())},
                                            {"fname", picojson::value(rec.getFNAME())}})
        recorded.push_back(std::move(s));
    return {
        {"current_values",
         "current-value transmission",
         {{"enable", number(cur.getENABLE())},
          {"route", number(cur.getROUTE())},
          {"int", number(cur.getINT())},
          {"sbj", picojson::value(cur.getSBJ())},
          {"to1", picojson::value(cur.getTO1())},
          {"attach", picojson::value(cur.getATTACH())},
          {"dir", picojson::value(cur.getDIR())},
          {"fname", picojson::value(cur.getFNAME())},
          {"bind", number(cur.getBIND())}}},
        {"warnings", "warning transmission", {{"enable", number(war.getENABLE())}, {"route", number(war.getROUTE())}}},
        {"recorded_data", "recorded-data transmission", std::move(recorded)},
        {"servers",
         "network servers",
         {{"ftpsv", picojson::value(srv.getFTPSV())},
          {"ftpid", picojson::value(srv.getFTPID())},
          {"ftppw", secretState(srv.getFTPPW()), true},
          {"ftppt", number(srv.getFTPPT())},
          {"pasv", number(srv.getPASV())},
          {"httpsv", picojson::value(srv.getHTTPSV())},
          {"httppath", picojson::value(srv.getHTTPPATH())},
          {"httppt", number(srv.getHTTPPT())},
          {"https", number(srv.getHTTPS())},
          {"httpint", number(srv.getHTTPINT())},
          {"sntp1", picojson::value(srv.getSNTP1())},
          {"sntp2", picojson::value(srv.getSNTP2())},
          {"socpt", number(srv.getSOCPT())},
          {"udppt", number(srv.getUDPPT())},
          {"respt", number(srv.getRESPT())}}},
    };
}

template <typename T> picojson::value orNull(const std::optional<T>& value)
{
    return value ? picojson::value(*value) : picojson::value();
}

std::string productIdText(uint16_t productId) { return vlx::formatNarrow("%04X", productId); }

std::string stateText(const UnitInfo& unit)
{
    switch (unit.state) {
    case UnitInfoState::Read: return vlx::Translate("read");
    case UnitInfoState::Busy: return vlx::Translate("busy: another run holds the unit; ask again after it");
    case UnitInfoState::NoAnswer: return vlx::Translate("did not answer");
    case UnitInfoState::NoAccess: return vlx::Translate("no access: this user may not open the unit's tty");
    case UnitInfoState::LockUnusable: return vlx::Translate("its run lock cannot be used");
    }
    return {};
}

// ---- reading a unit ----

// The ports of the units udev lists, by run-lock identity.
std::map<std::string, std::string> usbPathsByIdentity()
{
    std::map<std::string, std::string> paths;
    if (const auto units = UnitWatch().attachedUnits())
        for (const auto& u : *units) paths[u.identity] = u.port;
    return paths;
}

// Whether the unit's port (g_nConnectPort) opens; the state that says why not, else nothing.
std::optional<UnitInfoState> portProblem(std::string& problem)
{
    const SerialPort probe;
    if (probe.isOpen()) return std::nullopt;
    if (probe.openResult() == HV730_ERR_ACCESS) return UnitInfoState::NoAccess;
    if (probe.openResult() == HV730_ERR_BUSY) {
        problem = "another program holds its USB-serial port";
        return UnitInfoState::Busy;
    }
    problem = "its USB-serial port does not open (" + std::to_string(probe.openResult()) + ")";
    return UnitInfoState::NoAnswer;
}

// Asks the unit behind `port` for its version and its settings, under its run lock.
void readUnit(uint16_t port, UnitInfo& unit)
{
    const auto device = Hv730UsbSerialEx_ListedDevice(port);
    if (device) unit.productId = device->productId;
    std::unique_ptr<vlx::HeldUnitLock> lock;
    vlx::UnitLockProblem lockProblem;
    const auto locked = unit.identity.empty() ? vlx::UnitLockResult::Failed
                                              : vlx::unitLocks().tryLock(unit.identity, lock, &lockProblem);
    if (locked == vlx::UnitLockResult::Unusable) {
        unit.state = UnitInfoState::LockUnusable;
        unit.problem = lockProblem.reason + ": " + lockProblem.path;
        return;
    }
    // As discovery counts it: a lock that could not be taken at all (no safe lock folder)
    // leaves the unit busy, untouched.
    if (locked != vlx::UnitLockResult::Acquired) {
        unit.state = UnitInfoState::Busy;
        if (locked == vlx::UnitLockResult::Failed)
            unit.problem = unit.identity.empty() ? "USB device unknown" : "no run lock: " + lockProblem.reason;
        return;
    }
    // The command channel talks only to the unit locked here, for as long as it is held.
    const auto held = vlx::scopeCommandChannelWhileHeld(std::move(lock), device);
    g_nConnectPort.store(port);
    const auto problem = portProblem(unit.problem);
    const auto version = problem ? std::nullopt : ReadUnitFirmwareVersion(kUnitVersionWaitMs);
    g_nConnectPort.store(0);
    if (problem) {
        unit.state = *problem;
        return;
    }
    if (!version) {
        unit.state = UnitInfoState::NoAnswer;
        unit.problem = "no answer to the unit information request";
        return;
    }
    unit.firmwareVersion = vlx::toUtf8(*version);
    const auto serial = vlx::parseHexSerial(unit.identity);
    if (!serial) {
        unit.state = UnitInfoState::NoAnswer;
        unit.problem = "the unit's USB serial number names no command channel";
        return;
    }
    try {
        unit.settings = halvik::com::readSettingsGroups(*serial);
        unit.state = UnitInfoState::Read;
    } catch (...) {
        const auto failure = halvik::com::describeCheckFailure(std::current_exception());
        unit.state = UnitInfoState::NoAnswer;
        unit.problem = "settings: " + failure.text;
    }
}

bool isWanted(const std::string& identity, const std::optional<uint32_t>& wanted)
{
    return !wanted || vlx::parseHexSerial(identity) == wanted;
}

void warn(const std::string& text) { std::fputs(shownProgramLine(text).c_str(), stderr); }

} // namespace

const char* unitInfoStateName(UnitInfoState state)
{
    switch (state) {
    case UnitInfoState::Read: return "read";
    case UnitInfoState::Busy: return "busy";
    case UnitInfoState::NoAnswer: return "no-answer";
    case UnitInfoState::NoAccess: return "no-access";
    case UnitInfoState::LockUnusable: return "lock-unusable";
    }
    return "";
}

std::string unitInfoJson(const UnitInfo& unit)
{
    picojson::object o;
    const auto serial = vlx::parseHexSerial(unit.identity);
    o["serial"] = serial ? picojson::value(static_cast<double>(*serial)) : picojson::value();
    o["serial_hex"] = serial ? picojson::value(vlx::serialHex(*serial)) : picojson::value();
    o["identity"] = picojson::value(unit.identity);
    o["usb_path"] = unit.usbPath.empty() ? picojson::value() : picojson::value(unit.usbPath);
    o["slot"] = unit.slot ? picojson::value(static_cast<double>(*unit.slot)) : picojson::value();
    o["product_id"] = picojson::value(productIdText(unit.productId));
    o["state"] = picojson::value(unitInfoStateName(unit.state));
    o["problem"] = unit.problem.empty() ? picojson::value() : picojson::value(unit.problem);
    o["firmware_version"] = orNull(unit.firmwareVersion);
    o["settings"] = picojson::value();
    o["advisory"] = picojson::value();
    if (unit.settings) {
        picojson::object groups;
        for (const auto& group : shownSettings(*unit.settings)) {
            picojson::object values;
            for (const auto& s : group.settings) values[s.name] = s.value;
            groups[group.key] = picojson::value(values);
        }
        o["settings"] = picojson::value(groups);
        o["advisory"] = picojson::value(halvik::com::ftpGuidanceNeeded(*unit.settings));
    }
    return picojson::value(o).serialize();
}

std::string unitInfoText(const UnitInfo& unit)
{
    const auto serial = vlx::parseHexSerial(unit.identity);
    std::string text = serial ? vlx::TranslateFormat("unit %s (serial number %s)", vlx::serialHex(*serial),
                                                     std::to_string(*serial))
                              : vlx::TranslateFormat("unit %s", vlx::shownText(unit.identity));
    text += "\n";
    const auto line = [&text](const std::string& label, const std::string& value) {
        text += "  " + label + ": " + value + "\n";
    };
    line(vlx::Translate("state"), stateText(unit));
    if (!unit.problem.empty()) line(vlx::Translate("problem"), vlx::shownText(unit.problem));
    line(vlx::Translate("USB port"), unit.usbPath.empty() ? vlx::Translate("unknown") : vlx::shownText(unit.usbPath));
    line(vlx::Translate("slot"),
         unit.slot ? std::to_string(*unit.slot) : vlx::Translate("none named in station.conf"));
    line(vlx::Translate("product id"), productIdText(unit.productId));
    line(vlx::Translate("firmware version"),
         unit.firmwareVersion ? vlx::shownText(*unit.firmwareVersion) : vlx::Translate("unknown"));
    if (!unit.settings) return text;
    for (const auto& group : shownSettings(*unit.settings)) {
        std::string values;
        for (const auto& s : group.settings) {
            if (!values.empty()) values += " ";
            const bool quoted = s.value.is<std::string>() && !s.word;
            values += s.name + "=" + (quoted ? "\"" + vlx::shownText(s.value.to_str()) + "\"" : s.value.to_str());
        }
        line(vlx::Translate(group.title), values);
    }
    line(vlx::Translate("advisory"),
         halvik::com::ftpGuidanceNeeded(*unit.settings)
             ? vlx::Translate("HTTP(S) and FTP are both on: the unit would be advised to switch HTTP(S) off")
             : vlx::Translate("none"));
    return text;
}

int runInfoCommand(const TerminalOptions& opts)
{
    const StationConfig config = readStationConfig();
    for (const auto& warning : config.warnings) warn(warning);
    std::vector<std::string> slotWarnings;
    const auto slots = slotNamesOf(config, slotWarnings);
    for (const auto& warning : slotWarnings) warn(warning);

    const auto wanted = opts.serial.empty() ? std::nullopt : vlx::parseHexSerial(opts.serial);
    const auto ports = ListUnitPorts();
    const auto usbPaths = usbPathsByIdentity();
    InfoTally tally;
    bool first = true;
    for (const uint16_t port : ports.value_or(std::vector<uint16_t>{})) {
        UnitInfo unit;
        unit.identity = vlx::unitLocks().identityOfPort(port);
        if (!isWanted(unit.identity, wanted)) continue;
        if (const auto path = usbPaths.find(unit.identity); path != usbPaths.end()) unit.usbPath = path->second;
        if (const auto slot = slots.find(unit.usbPath); slot != slots.end()) unit.slot = slot->second;
        readUnit(port, unit);
        ++tally.units;
        if (unit.state == UnitInfoState::Busy) ++tally.busy;
        else if (unit.state != UnitInfoState::Read) ++tally.unanswered;
        if (opts.json) {
            std::printf("%s\n", unitInfoJson(unit).c_str());
        } else {
            std::printf("%s%s", first ? "" : "\n", unitInfoText(unit).c_str());
        }
        std::fflush(stdout);
        first = false;
    }
    if (tally.units == 0) {
        const std::string text = opts.serial.empty()
                                     ? programLine("no unit is connected")
                                     : programLine("no unit with serial number %s is connected",
                                                   vlx::serialHexOf(opts.serial).value_or(opts.serial));
        std::fputs(text.c_str(), stderr);
    }
    return exitStatusOf(tally);
}
