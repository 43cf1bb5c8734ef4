// libpq is loaded on first use, not with the program: until then it is not in the process;
// the library the program asks for is usable, and one that is missing or is not libpq is
// refused with a reason that says what to install.
#include "station/PlantClientLibrary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {
bool libpqMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/libpq.so") != std::string::npos) return true;
    return false;
}
} // namespace

TEST(PlantClientLibrary, UsesLibpqAndRefusesAnythingElseSayingWhy)
{
    struct Case {
        const char* soname;
        std::vector<std::string> saying;   // empty: usable
    };
    // Linked with the station's code, which can talk to a plant's server, yet not loaded.
    EXPECT_FALSE(libpqMapped());

    const Case cases[] = {
        {kPlantClientLibrary, {}},
        {"libvlx730-no-such-library.so.5", {"cannot be loaded", "libvlx730-no-such-library.so.5", "install the package libpq5"}},
        // A library that loads but is not libpq: none of its functions is there.
        {"libc.so.6", {"not usable", "has no PQclear", "install the package libpq5"}},
    };
    for (const Case& c : cases) {
        const std::string problem = plantClientLibraryProblem(c.soname);
        if (c.saying.empty()) EXPECT_EQ(problem, "") << c.soname;
        else EXPECT_NE(problem, "") << c.soname;
        for (const std::string& part : c.saying) EXPECT_NE(problem.find(part), std::string::npos) << c.soname << ": " << problem;
    }
    std::string error;
    EXPECT_TRUE(loadPlantClientLibrary(error)) << error;
    EXPECT_TRUE(libpqMapped());
}
