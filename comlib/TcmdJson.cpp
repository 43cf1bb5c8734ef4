#include "comlib/JsonBinding.h"
#include "comlib/Tcmd.h"

namespace halvik::com {

namespace {

// Stores every member of `source` (when it is an object) into `prms`, in member order,
// replacing values of the same name and keeping the others.
void loadMembers(const picojson::value* source, TcmdPrms& prms)
{
    if (!source || !source->is<picojson::object>()) return;
    for (const auto& [name, value] : source->get<picojson::object>()) prms.insert_or_assign(name, valueToBytes(value));
}

} // namespace

picojson::value Tcmd::toJson() const
{
    picojson::object json;
    json.emplace("cmd", picojson::value(getCmdName()));
    json.emplace("sprms", prmsToObject(m_sprms));
    json.emplace("rprms", prmsToObject(m_rprms));
    return picojson::value(json);
}

int32_t Tcmd::fromJson(const picojson::value& json)
{
    try {
        if (!json.is<picojson::object>()) throw ComLibException(JsonFault::NotObject, 0);
        if (const auto* cmd = findMember(json, "cmd")) {
            if (!cmd->is<std::string>()) throw ComLibException(JsonFault::CmdNotString, 0);
            if (cmd->get<std::string>() != getCmdName()) throw ComLibException(JsonFault::CmdMismatch, 0);
        }
        loadMembers(findMember(json, "sprms"), m_sprms);
        loadMembers(findMember(json, "rprms"), m_rprms);
        if (m_rprms.count("STATUS") != 0) m_status = m_rprms.getStatusValues(errorFactoryFor(JsonFault::BadStatus));
        return 0;
    } catch (const ComLibException& e) {
        return e.m_code;
    }
}

} // namespace halvik::com
