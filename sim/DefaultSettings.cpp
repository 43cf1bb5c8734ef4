// Reply parameters of the four settings read commands, as a unit fresh from the factory
// answers them: HTTP(S) off, FTP transmission off.
#include "sim/VirtualUnit.h"

namespace vlxsim {

// The outer key is the command and the inner map holds its reply parameters, with numbers kept as
// text. Being std::map, the inner maps iterate by name (ATTACH, BIND, DIR for RCURP) and not in
// the order written below, so a reply order cannot be taken from them.
const std::map<std::string, std::map<std::string, std::string>>& defaultSettings()
{
    // Built once, on the first call, and shared by later callers; the reference stays valid until
    // the program exits. A unit that changes its settings has to work on a copy.
    static const std::map<std::string, std::map<std::string, std::string>> kSettings{
        {"RCURP",
         {{"ENABLE", "0"}, {"ROUTE", "0"}, {"INT", "10"}, {"SBJ", "current"}, {"TO1", "user@example.com"},
          {"ATTACH", "0"}, {"DIR", "/data"}, {"FNAME", "cur.csv"}, {"BIND", "0"}}},
        {"RWARP", {{"ENABLE", "0"}, {"ROUTE", "0"}}},
        {"RSUCP",
         {{"ENABLE", "0"}, {"ROUTE", "0"}, {"EVT0", "0"}, {"EVT1", "0"}, {"EVT2", "0"}, {"EVT3", "0"},
          {"EVT4", "0"}, {"EVT5", "0"}, {"EVT6", "0"}, {"EVT7", "0"}, {"EVT8", "0"}, {"SBJ", "record"},
          {"TO1", "user@example.com"}, {"ATTACH", "0"}, {"DIR", "/rec"}, {"FNAME", "rec.csv"}}},
        {"RNSRV",
         {{"FTPSV", "ftp.example.com"}, {"FTPID", "user"}, {"FTPPW", "secret"}, {"FTPPT", "21"}, {"PASV", "1"},
          {"HTTPSV", "www.example.com"}, {"HTTPPATH", "/upload"}, {"HTTPPT", "443"}, {"HTTPS", "1"},
          {"HTTPINT", "0"}, {"SNTP1", "ntp1.example.com"}, {"SNTP2", "ntp2.example.com"}, {"SOCPT", "5000"},
          {"UDPPT", "5001"}, {"RESPT", "5002"}}},
    };
    return kSettings;
}

} // namespace vlxsim
