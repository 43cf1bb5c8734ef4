/*
 * Turns a worker's options into an argv and back, both from the single list in declareOptions.
 * workerArgv sends a Builder over the list, which appends each option with its value;
 * parseWorkerArgv sends a Collector over the same list, which registers a reader under each
 * option's name, and then looks the arguments up there. The two visitors offer the same methods,
 * so an option added to the list is written and read alike. Whatever the builder leaves out equals
 * the default in WorkerArgs, so a built argv parses back to equal fields.
 */
#include "station/WorkerArgs.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <type_traits>

namespace {

// Every option a worker gets, in order, with the field it carries. `Args` is const for the
// builder; a number option is left out when it holds `omitted`, a text option when empty.
template <typename Args, typename Visit> void declareOptions(Args& a, Visit& v)
{
    // With no omitted value named, the number is written even at 0, as "--verify-retries" "0".
    v.number("--verify-retries", a.verifyRetries);
    v.number("--check-retries", a.checkRetries);
    v.flag("--no-history", a.noHistory);
    v.text("--history", a.historyPath);
    v.text("--trusted-keys", a.trustedKeysDir);
    v.flag("--allow-downgrade", a.allowDowngrade);
    v.fixed("--history-server", "");
    v.text("--package", a.packageDir);
    v.text("--expect-sha256", a.expectSha256);
    v.number("--release-id", a.releaseId, int64_t{0});
    v.text("--lot", a.lot);
    v.text("--work-order", a.workOrder);
    v.text("--operator", a.operatorName);
    v.text("--record", a.recordFolder);
    v.text("--serial", a.serial);
    v.number("--slot", a.slot);
    v.number("--attempt", a.attempt);
    v.fixed("--progress", "json");
    v.fixed("--json");
    v.number("--image-fd", a.imageFd, -1);
}

class Builder {
public:
    // type_identity_t keeps `omitted` out of deduction: T comes from the field alone, and a plain
    // -1 converts to it. The default nullopt equals no number, so nothing is left out then; with
    // int64_t{0}, a release of 0 is skipped and 7 is written.
    template <typename T>
    void number(const char* name, const T& value, std::type_identity_t<std::optional<T>> omitted = std::nullopt)
    {
        if (value != omitted) argv.insert(argv.end(), {name, std::to_string(value)});
    }
    void flag(const char* name, bool value)
    {
        if (value) argv.emplace_back(name);
    }
    void text(const char* name, const std::string& value)
    {
        if (!value.empty()) argv.insert(argv.end(), {name, value});
    }
    void fixed(const char* name, std::optional<std::string> value = std::nullopt)
    {
        argv.emplace_back(name);
        if (value) argv.push_back(*value);
    }

    std::vector<std::string> argv;
};

// How each option reads its value: nothing for a flag; else it takes the next argument and
// says why it could not (empty: taken).
struct Reader {
    bool takesValue = true;
    std::function<std::string(const std::string&)> take;
};

// The readers hold references to the visited fields, so the WorkerArgs must outlive every call of
// `take` and stay where it is.
class Collector {
public:
    template <typename T> void number(const char* name, T& field, std::type_identity_t<std::optional<T>> = std::nullopt)
    {
        readers[name] = {true, [&field](const std::string& value) {
                             T n{};
                             const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
                             // The whole text has to be the number: "12x" stops at the x and
                             // "99999999999" overflows an int, and both are refused with the field
                             // untouched.
                             if (ec != std::errc() || end != value.data() + value.size() || value.empty())
                                 return std::string("is not a whole number in range: \"") + value + "\"";
                             field = n;
                             return std::string();
                         }};
    }
    void flag(const char* name, bool& field)
    {
        readers[name] = {false, [&field](const std::string&) {
                             field = true;
                             return std::string();
                         }};
    }
    void text(const char* name, std::string& field)
    {
        readers[name] = {true, [&field](const std::string& value) {
                             field = value;
                             return std::string();
                         }};
    }
    void fixed(const char* name, std::optional<std::string> expected = std::nullopt)
    {
        readers[name] = {expected.has_value(), [expected](const std::string& value) {
                             if (!expected || value == *expected) return std::string();
                             return "is always \"" + *expected + "\", not \"" + value + "\"";
                         }};
    }

    std::map<std::string, Reader, std::less<>> readers;
};

} // namespace

std::vector<std::string> workerArgv(const WorkerArgs& args)
{
    Builder builder;
    declareOptions(args, builder);
    // A member of a local is not moved by a plain return, so the move saves copying the list.
    return std::move(builder.argv);
}

std::optional<WorkerArgs> parseWorkerArgv(const std::vector<std::string>& argv, std::string& error)
{
    WorkerArgs args;
    Collector collector;
    declareOptions(args, collector);
    std::set<std::string> seen;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& name = argv[i];
        const auto it = collector.readers.find(name);
        if (it == collector.readers.end()) {
            error = "not a worker's option: \"" + name + "\"";
            return std::nullopt;
        }
        if (!seen.insert(name).second) {
            error = name + " given twice";
            return std::nullopt;
        }
        std::string value;
        if (it->second.takesValue) {
            if (i + 1 >= argv.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            // The next argument is the value whatever it looks like: "--lot" "--json" makes the
            // lot "--json". Advancing i keeps it from being looked up as an option.
            value = argv[++i];
        }
        if (const std::string why = it->second.take(value); !why.empty()) {
            error = name + " " + why;
            return std::nullopt;
        }
    }
    // No option is demanded; one that was not given leaves its field at the default.
    return args;
}
