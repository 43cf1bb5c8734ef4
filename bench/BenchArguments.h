#pragma once
// A benchmark's command line: --help prints its usage instead of running (a full run takes
// minutes), and an argument it does not know is refused rather than ignored.
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace bench {

// The exit status when the program must not run: 0 after printing `usage` to stdout for
// --help or -h, 2 after printing it to stderr for an argument that is none of `flags` and
// `valued` (an option followed by its value); nothing when it may run. Arguments after "--"
// are a command's, not the benchmark's.
inline std::optional<int> argumentsAnswer(int argc, char** argv, const char* usage,
                                          std::initializer_list<std::string_view> flags,
                                          std::initializer_list<std::string_view> valued = {})
{
    auto among = [](std::string_view a, std::initializer_list<std::string_view> names) {
        for (std::string_view n : names)
            if (a == n) return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (among(a, flags)) continue;
        if (among(a, valued) && i + 1 < argc) {
            ++i;
            continue;
        }
        std::fprintf(stderr, "%.*s: unknown argument %s\n%s", static_cast<int>(std::string_view(argv[0]).size()),
                     argv[0], argv[i], usage);
        return 2;
    }
    return std::nullopt;
}

} // namespace bench
