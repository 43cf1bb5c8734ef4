#pragma once
// Who is at the controls: the name of the user who logged in (the one behind sudo too), for
// records that keep who asked for something.
#include <string>

namespace vlx {
// The login name of the session (getlogin), else the name of the real user id, else
// "uid N"; never empty.
std::string loginUserName();
} // namespace vlx
