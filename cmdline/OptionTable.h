#pragma once
// One table per command line: each option's name, the name of its value, its help and how it
// stores its value, with the rules between the options. The same table parses the arguments
// and writes --help, from which the man page and the bash completion are made, so that an
// option cannot be taken without being listed, or listed without being taken.
#include "cmdline/OptionRules.h"
#include "platform/Language.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"

#include <functional>
#include <string>
#include <vector>

namespace vlxcli {

// The words of a program's own messages: its catalog context ("" is the shared one).
struct Wording {
    const char* context = "";

    template <typename... Args> std::string operator()(const char* format, const Args&... args) const
    {
        if constexpr (sizeof...(Args) == 0) return vlx::Translate(context, format);
        else return vlx::formatNarrow(vlx::Translate(context, format).c_str(), std::string(args).c_str()...);
    }
};

enum class Takes {
    Nothing,      // a switch
    Value,        // always the next argument, whatever it is
    MaybeValue,   // the next argument when `takesNext` says it is one
};

// An option, or a row --help lists among them that the table does not parse (no `store`): a
// command word ("publish", "pause ID") that OptionTable::word takes, or another reading of
// an option that the program takes before the table.
template <typename Options> struct Option {
    const char* name;
    const char* value = nullptr;   // its value's name in --help; nullptr for a switch
    const char* help = nullptr;    // in English, with its own line breaks; nullptr: taken, not listed
    Takes takes = Takes::Nothing;
    // Stores the value (nullptr: a switch, or a MaybeValue given alone); a text for people
    // in the program's words when the value is no good, else empty.
    std::function<std::string(Options&, const std::string* value, const Wording&)> store = nullptr;
    const char* helpContext = "";  // the catalog context of `help`
    bool (*takesNext)(const std::string& next) = nullptr;
    const char* alias = nullptr;   // a short spelling, as "-h"
};

template <typename Options> struct OptionTable {
    std::vector<Option<Options>> options;
    std::vector<OptionRule> rules;
    Wording wording;
    const char* unknownArgument = "unknown argument: %s";
    const char* needsValue = "%s needs a value";
    // Takes an argument that is no option (a command word or its operand); an error text, or
    // empty. Without it such an argument is unknown.
    std::function<std::string(Options&, const std::string& word)> word;
    // With it, "--" ends the options and the arguments after it go here (a command to run).
    std::function<void(Options&, std::vector<std::string> rest)> rest;
    // "--name=value" as well as "--name value".
    bool attachedValues = false;
};

// The option `arg` names, and where its value is when written "--name=value" (npos: not so).
template <typename Options>
const Option<Options>* findOption(const OptionTable<Options>& table, const std::string& arg, size_t& equals)
{
    equals = table.attachedValues && arg.starts_with("--") ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, equals);
    for (const auto& o : table.options) {
        if (!o.store || o.name[0] != '-' || (name != o.name && !(o.alias && name == o.alias))) continue;
        // A switch written with a value is no option of the table.
        if (equals != std::string::npos && o.takes == Takes::Nothing) return nullptr;
        return &o;
    }
    return nullptr;
}

// A switch that sets `field`.
template <typename Options> Option<Options> flag(const char* name, bool Options::*field, const char* help)
{
    return {name, nullptr, help, Takes::Nothing, [field](Options& o, const std::string*, const Wording&) {
                o.*field = true;
                return std::string();
            }};
}

// An option whose value is kept as it is given.
template <typename Options, typename Field>
Option<Options> text(const char* name, const char* value, Field Options::*field, const char* help)
{
    return {name, value, help, Takes::Value, [field](Options& o, const std::string* v, const Wording&) {
                o.*field = *v;
                return std::string();
            }};
}

// An option with a value that `store(options, value, wording)` checks and keeps.
template <typename Options, typename Store>
Option<Options> valued(const char* name, const char* value, const char* help, Store store)
{
    return {name, value, help, Takes::Value,
            [store](Options& o, const std::string* v, const Wording& w) { return store(o, *v, w); }};
}

// --help, and -h; a command's own --help may leave it out of the list (`help` nullptr).
template <typename Options> Option<Options> helpOption(const char* help = "print this text and exit")
{
    auto option = flag("--help", &Options::help, help);
    option.alias = "-h";
    return option;
}

// --help (and -h) and --version, which every program takes alike.
template <typename Options> void addHelpAndVersion(std::vector<Option<Options>>& options)
{
    options.push_back(helpOption<Options>());
    options.push_back(flag("--version", &Options::version, "print the version and exit"));
}

// The listed options as --help writes them, each help in its own catalog context, from
// `column` on (vlx::optionHelpLines).
template <typename Options> std::string optionHelp(const std::vector<Option<Options>>& options, size_t column = 22)
{
    std::string text;
    for (const auto& o : options) {
        if (!o.help) continue;
        text += vlx::optionHelpLines(
            {{o.name, o.value, o.help}}, [&](const char* help) { return vlx::Translate(o.helpContext, help); }, column);
    }
    return text;
}

// Parses args[from...] into `options`, then checks the table's rules. False with `error`
// set (one line in the program's words) at the first argument the table does not take, the
// first value that is no good, or else the first rule broken. `given`, when asked for, gets
// the names of the options given, for rules checked later.
template <typename Options>
bool parseOptions(const OptionTable<Options>& table, const std::vector<std::string>& args, size_t from,
                  Options& options, std::string& error, GivenOptions* givenOut = nullptr)
{
    GivenOptions given;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (table.rest && arg == "--") {
            table.rest(options, std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()));
            break;
        }
        size_t equals = std::string::npos;
        const Option<Options>* option = findOption(table, arg, equals);
        if (!option && table.word && (arg.empty() || arg[0] != '-')) {
            if (std::string wrong = table.word(options, arg); !wrong.empty()) {
                error = std::move(wrong);
                return false;
            }
            continue;
        }
        if (!option) {
            error = table.wording(table.unknownArgument, arg);
            return false;
        }
        const std::string* value = nullptr;
        const std::string attached = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
        if (equals != std::string::npos) {
            value = &attached;
        } else if (option->takes == Takes::Value) {
            if (i + 1 >= args.size()) {
                error = table.wording(table.needsValue, arg);
                return false;
            }
            value = &args[++i];
        } else if (option->takes == Takes::MaybeValue && i + 1 < args.size() && option->takesNext(args[i + 1])) {
            value = &args[++i];
        }
        if (std::string wrong = option->store(options, value, table.wording); !wrong.empty()) {
            error = std::move(wrong);
            return false;
        }
        if (!value || !value->empty()) given.insert(option->name);
    }
    if (std::string broken = brokenRule(table.rules, given); !broken.empty()) {
        error = std::move(broken);
        return false;
    }
    if (givenOut) *givenOut = std::move(given);
    return true;
}

} // namespace vlxcli
