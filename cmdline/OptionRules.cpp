/*
 * Builds option rules as plain data and tests them in list order against the names a command line
 * gave, translating only the message of the first one that is broken.
 */
#include "cmdline/OptionRules.h"

#include "platform/Language.h"

#include <algorithm>

namespace vlxcli {

namespace {

bool anyGiven(const std::vector<std::string>& names, const GivenOptions& given)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return given.count(name) > 0; });
}

// A rule applies only once one of its own `options` is given, so `others` given alone breaks
// nothing, even under Excludes.
bool broken(const OptionRule& rule, const GivenOptions& given)
{
    if (!anyGiven(rule.options, given)) return false;
    switch (rule.kind) {
    // Any one of `others` satisfies the need; an empty `others` never does, so the rule then
    // breaks whenever it applies.
    case OptionRule::Kind::Needs: return !anyGiven(rule.others, given);
    case OptionRule::Kind::Excludes: return anyGiven(rule.others, given);
    case OptionRule::Kind::Elsewhere: return true;
    }
    return false;
}

} // namespace

OptionRule needs(std::vector<std::string> options, std::vector<std::string> others, const char* message)
{
    return {OptionRule::Kind::Needs, std::move(options), std::move(others), message};
}

OptionRule excludes(std::vector<std::string> options, std::vector<std::string> others, const char* message)
{
    return {OptionRule::Kind::Excludes, std::move(options), std::move(others), message};
}

OptionRule elsewhere(std::vector<std::string> options, const char* message)
{
    return {OptionRule::Kind::Elsewhere, std::move(options), {}, message};
}

std::string brokenRule(const std::vector<OptionRule>& rules, const GivenOptions& given)
{
    for (const auto& rule : rules)
        if (broken(rule, given)) return vlx::Translate(rule.message);
    return {};
}

} // namespace vlxcli
