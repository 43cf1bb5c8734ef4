// The JSON form of a command: picojson parses the input text, then Tcmd::fromJson loads the
// value into a command that already holds parameters and a status. What fromJson stored must
// survive toJson and a second fromJson unchanged, and a rejected value must change nothing
// it is not allowed to.
#include "FuzzCheck.h"
#include "TcmdChecks.h"
#include "comlib/JsonBinding.h"
#include "comlib/Tcmd.h"

#include <picojson.h>

#include <cmath>
#include <stdexcept>
#include <string>

using halvik::com::Tcmd;
using halvik::com::TcmdPrms;

namespace {

Tcmd startingCommand()
{
    Tcmd cmd("RCURP");
    cmd.m_sprms["A"] = {'1'};
    cmd.m_sprms["ZZ"] = {0, 255};
    cmd.m_rprms["STATUS"] = {'0', '0', '0', '2', '-', '0', '0', '0', '0'};
    cmd.m_status = {2, 0};
    return cmd;
}

bool isKnownCode(int32_t r)
{
    switch (r) {
    case 0: case -1: case -2: case -3: case -4: case 20: case 30: case 31: case 32: case 40: return true;
    default: return false;
    }
}

// The bytes a member's value must have been stored as.
void checkStored(const picojson::value& value, const std::vector<uint8_t>& stored)
{
    if (value.is<std::string>()) {
        const auto& s = value.get<std::string>();
        FUZZ_CHECK(stored == std::vector<uint8_t>(s.begin(), s.end()));
    } else if (value.is<double>()) {
        const double d = value.get<double>();
        const std::string text(stored.begin(), stored.end());
        FUZZ_CHECK(fuzz::isDecimalText(text) && text[0] != '+');
        FUZZ_CHECK(text.size() == 1 || text[text.size() > 1 && text[0] == '-' ? 1 : 0] != '0');
        if (std::fabs(d) < 2147483648.0) FUZZ_CHECK(std::stod(text) == d);
    } else {
        FUZZ_CHECK(value.is<picojson::array>());
        const auto& elements = value.get<picojson::array>();
        FUZZ_CHECK(elements.size() == stored.size());
        for (size_t i = 0; i < elements.size(); ++i) FUZZ_CHECK(elements[i].get<double>() == stored[i]);
    }
}

void checkMembers(const picojson::value& json, const char* key, const TcmdPrms& prms)
{
    const picojson::value* members = halvik::com::findMember(json, key);
    if (!members || !members->is<picojson::object>()) return;
    for (const auto& [name, value] : members->get<picojson::object>()) {
        const auto it = prms.find(name);
        FUZZ_CHECK(it != prms.end());
        checkStored(value, it->second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    picojson::value json;
    try {
        std::string error;
        picojson::parse(json, text.begin(), text.end(), &error);
        if (!error.empty()) return 0;
    } catch (const std::overflow_error&) {
        return 0; // picojson refuses numbers that overflow to infinity
    }

    const Tcmd before = startingCommand();
    Tcmd cmd = startingCommand();
    const int32_t r = cmd.fromJson(json);
    FUZZ_CHECK(isKnownCode(r));
    FUZZ_CHECK(cmd.m_cmd == "RCURP");

    // The name check: not an object, "cmd" not a string, or another command.
    const picojson::value* name = json.is<picojson::object>() ? halvik::com::findMember(json, "cmd") : nullptr;
    if (!json.is<picojson::object>()) FUZZ_CHECK(r == -1);
    else if (name && !name->is<std::string>()) FUZZ_CHECK(r == -2);
    else if (name && name->get<std::string>() != "RCURP") FUZZ_CHECK(r == -3);
    if (r == -1 || r == -2 || r == -3) {
        FUZZ_CHECK(cmd.m_sprms == before.m_sprms && cmd.m_rprms == before.m_rprms && cmd.m_status == before.m_status);
        return 0;
    }

    // Loading never removes a parameter, and the status is only written by a full success.
    for (const auto& [n, v] : before.m_sprms) FUZZ_CHECK(cmd.m_sprms.count(n) == 1);
    for (const auto& [n, v] : before.m_rprms) FUZZ_CHECK(cmd.m_rprms.count(n) == 1);
    if (r != 0) {
        FUZZ_CHECK(cmd.m_status == before.m_status);
        return 0;
    }
    checkMembers(json, "sprms", cmd.m_sprms);
    checkMembers(json, "rprms", cmd.m_rprms);
    fuzz::checkViews(cmd.m_sprms);
    fuzz::checkViews(cmd.m_rprms);
    FUZZ_CHECK(cmd.m_status == cmd.m_rprms.getStatusValues(halvik::com::errorFactoryFor(-4)));

    // toJson, then fromJson into a fresh command, gives the same command back.
    const picojson::value dumped = cmd.toJson();
    Tcmd again("RCURP");
    FUZZ_CHECK(again.fromJson(dumped) == 0);
    FUZZ_CHECK(again.m_sprms == cmd.m_sprms && again.m_rprms == cmd.m_rprms && again.m_status == cmd.m_status);
    FUZZ_CHECK(again.toJson() == dumped);

    // A two-segment path reaches the same member as two one-segment lookups.
    if (const auto* sprms = halvik::com::findMember(json, "sprms"); sprms && sprms->is<picojson::object>()) {
        for (const auto& [n, v] : sprms->get<picojson::object>()) {
            if (n.find('.') != std::string::npos) continue;
            FUZZ_CHECK(halvik::com::findMember(json, "sprms." + n) == &v);
        }
    }
    return 0;
}
