#pragma once
// The rules between the options of one command line, stated as data: an option that needs
// another, two groups that exclude each other, options this command does not take. One
// checker gives the first broken rule's text.
#include <set>
#include <string>
#include <vector>

namespace vlxcli {

struct OptionRule {
    enum class Kind {
        Needs,      // one of `options` given without any of `others`
        Excludes,   // one of `options` given with one of `others`
        Elsewhere,  // one of `options` given at all: it belongs to another command
    };
    Kind kind;
    std::vector<std::string> options;
    std::vector<std::string> others;
    const char* message;   // in English; the shared catalog gives the locale's words
};

OptionRule needs(std::vector<std::string> options, std::vector<std::string> others, const char* message);
OptionRule excludes(std::vector<std::string> options, std::vector<std::string> others, const char* message);
OptionRule elsewhere(std::vector<std::string> options, const char* message);

// The options a command line gave, by name. A valued option counts once its value is not
// empty: an empty value names nothing (a script's unset variable), so it breaks no rule.
using GivenOptions = std::set<std::string>;

// The text of the first rule `given` breaks, in the locale's language; empty when it keeps
// them all. The order of `rules` decides which one a line that breaks several is told.
std::string brokenRule(const std::vector<OptionRule>& rules, const GivenOptions& given);

} // namespace vlxcli
