#include "cli/parse_errors.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/files.h"

namespace qelhost {
namespace {

// CLI11's faults of form carry no more than their kind and their English
// text, so what we say of them is read from the state CLI11 leaves behind:
// the words it found no place for, the required options without a value,
// and the option it was on when it failed.
struct Reading {
    std::string command;  // the first word when it names a command, else ""
    std::string lastWord; // the command line's last word
    // The option whose values were checked last. CLI11 checks an option's
    // values with its validators just before it counts and converts them,
    // so a value that will not convert, or one too many, is this option's.
    const CLI::Option *lastChecked = nullptr;
};

std::vector<std::string> commandNames(const CLI::App &app) {
    std::vector<std::string> names;
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; }))
        names.push_back(command->get_name());
    return names;
}

std::string listed(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// qelhost itself and the command chosen, in the order CLI11 goes through them.
std::vector<const CLI::App *> appsRead(const CLI::App &app) {
    std::vector<const CLI::App *> apps{&app};
    for (const CLI::App *command : app.get_subcommands()) apps.push_back(command);
    return apps;
}

// The index of the word that names the command: the first after the
// options every command takes, which may come before it (`qelhost -q
// render ...`); argc when there is none.
int commandWord(int argc, char **argv) {
    int i = 1;
    while (i < argc && (std::string_view(argv[i]) == "-q" || std::string_view(argv[i]) == "--quiet")) ++i;
    return i;
}

// The names of the options of the command chosen (or of qelhost itself)
// that a mistyped `word` may have meant: the long ones ("--spp") for a word
// with two dashes, else the short ones ("-o").
std::vector<std::string> optionNames(const CLI::App &app, const std::string &word) {
    const bool longName = word.rfind("--", 0) == 0;
    std::vector<std::string> names;
    for (const CLI::Option *option : appsRead(app).back()->get_options())
        for (const std::string &name : longName ? option->get_lnames() : option->get_snames())
            names.push_back((longName ? "--" : "-") + name);
    return names;
}

// The words CLI11 found no place for: those of the first app that has any.
std::vector<std::string> leftOver(const CLI::App &app) {
    for (const CLI::App *where : appsRead(app))
        if (where->remaining_size() > 0) return where->remaining();
    return {};
}

// The first required option that was not given: the one CLI11 stops at.
const CLI::Option *firstMissing(const CLI::App &app) {
    for (const CLI::App *where : appsRead(app))
        for (const CLI::Option *option : where->get_options())
            if (option->get_required() && option->count() == 0) return option;
    return nullptr;
}

// The option that lacks its value while the line is read. CLI11 takes the
// words after an option as its values until they run out, so a value is
// missing only when the line ends with the option: "--time", "--time=", or
// "-qo" (whose last letter is the option).
const CLI::Option *optionEndingTheLine(const CLI::App &app, const std::string &word) {
    const std::string name = word.rfind("--", 0) == 0 ? word.substr(0, word.find('='))
                             : word.size() > 1 && word[0] == '-' ? std::string{'-', word.back()}
                                                                  : word;
    const std::vector<const CLI::App *> apps = appsRead(app);
    for (auto where = apps.rbegin(); where != apps.rend(); ++where)
        if (const CLI::Option *option = (*where)->get_option_no_throw(name)) return option;
    return nullptr;
}

std::string said(const CLI::App &app, const CLI::Error &e, const Reading &reading) {
    const std::string help =
        " (qelhost " + reading.command + (reading.command.empty() ? "" : " ") + "--help lists the options)";
    // The text of one of our validators or conversions, after the option's name.
    if (dynamic_cast<const CLI::ValidationError *>(&e)) return e.what();
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        // Each leftover is named word by word, the last one first, as the
        // parser's own message lists them.
        const std::vector<std::string> left = leftOver(app);
        std::string out;
        for (auto item = left.rbegin(); item != left.rend(); ++item) {
            std::istringstream words(*item);
            for (std::string word; words >> word;)
                out += (out.empty() ? "" : "; ") +
                       (word[0] == '-' ? "unknown option '" + word + "'" +
                                             didYouMean(word.substr(0, word.find('=')), optionNames(app, word))
                                       : "unexpected argument '" + word + "'");
        }
        return (out.empty() ? std::string(e.what()) : out) + help;
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e))
        if (const CLI::Option *missing = firstMissing(app)) {
            const std::string name = missing->get_name();
            return (name.rfind('-', 0) == 0 ? "give " : "give the ") + name + help;
        }
    // No value at the end of the line, or more values than the option takes.
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e))
        if (const CLI::Option *option =
                reading.lastChecked ? reading.lastChecked : optionEndingTheLine(app, reading.lastWord))
            return option->get_name() + " needs a value" + help;
    if (dynamic_cast<const CLI::ConversionError *>(&e) && reading.lastChecked)
        return reading.lastChecked->get_name() + ": '" + CLI::detail::join(reading.lastChecked->results()) +
               "' is not a number of the kind it takes" + help;
    return e.what();
}

// Notes each option as CLI11 checks its values, here and in every command.
void watchChecks(CLI::App &app, const std::shared_ptr<Reading> &reading) {
    for (CLI::Option *option : app.get_options())
        option->check(CLI::Validator(
            [reading, option](std::string &) {
                reading->lastChecked = option;
                return std::string();
            },
            ""));
    for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; })) watchChecks(*command, reading);
}

} // namespace

std::string unknownCommandError(const CLI::App &app, int argc, char **argv) {
    const int at = commandWord(argc, argv);
    if (at >= argc || argv[at][0] == '-') return "";
    const std::vector<std::string> names = commandNames(app);
    const std::string word = argv[at];
    if (std::find(names.begin(), names.end(), word) != names.end()) return "";
    return "qelhost: unknown command '" + word + "'" + didYouMean(word, names) + " (commands: " + listed(names) + ")\n";
}

std::string noCommandError(const CLI::App &app) {
    return "qelhost: give a command (" + listed(commandNames(app)) + "); qelhost --help lists them\n";
}

void sayParseErrorsInOurWords(CLI::App &app, int argc, char **argv) {
    auto reading = std::make_shared<Reading>();
    if (argc > 1) {
        const std::vector<std::string> names = commandNames(app);
        const int at = commandWord(argc, argv);
        if (at < argc && std::find(names.begin(), names.end(), argv[at]) != names.end()) reading->command = argv[at];
        reading->lastWord = argv[argc - 1];
    }
    watchChecks(app, reading);
    app.failure_message([reading](const CLI::App *top, const CLI::Error &e) {
        return "qelhost" + (reading->command.empty() ? "" : " " + reading->command) + ": " + said(*top, e, *reading) +
               "\n";
    });
}

} // namespace qelhost
