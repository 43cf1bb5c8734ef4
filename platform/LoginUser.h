#pragma once
// Who is at the controls and where: the name of the user who logged in (the one behind sudo
// too), for records that keep who asked for something, and the machine's host name.
#include <string>

namespace vlx {
// The login name of the session (getlogin), else the name of the real user id, else
// "uid N"; never empty.
std::string loginUserName();
// The machine's host name; empty when the system does not tell it.
std::string hostName();
} // namespace vlx
