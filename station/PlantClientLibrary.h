#pragma once
// libpq, the client library of a plant's history server, is loaded when the server is first
// used rather than when the program starts: a run that forwards nothing, and every worker of
// a gang station, then does without it and the libraries it brings along (TLS, Kerberos,
// LDAP; about 4 MiB resident).
//
// The calls made through it are in PlantClientCalls.h; PlantHistory::connect asks here first
// and refuses with the reason when the library cannot be loaded.
#include <string>

// The name the library is loaded by: the soname of libpq's stable interface.
inline constexpr char kPlantClientLibrary[] = "libpq.so.5";

// True once libpq is loaded (the first call loads it); false, with `error` saying why and
// what to install, when it cannot be.
bool loadPlantClientLibrary(std::string& error);

// Why a library of that name would not do as libpq (empty when it would), without making it
// the one in use.
std::string plantClientLibraryProblem(const char* soname);
