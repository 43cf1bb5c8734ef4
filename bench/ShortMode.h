#pragma once
#include <cstdlib>
#include <cstring>

namespace bench {

// A short run (--short, or VLX_BENCH_SHORT=1 in the environment): a few seconds that show
// the benchmark still runs and its result is right; its figures are not comparable.
inline bool shortMode(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--short") == 0) return true;
    const char* env = std::getenv("VLX_BENCH_SHORT");
    return env && *env && std::strcmp(env, "0") != 0;
}

} // namespace bench
