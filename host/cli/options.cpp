/*
 * Turns option texts into values and refuses bad ones with messages of its own. Vectors and edits
 * are converted while the line is parsed, and a bad one is thrown as a ValidationError;
 * connections and image sizes are read by plain functions that return their failure to the caller.
 * The validators answer an empty string for a value that passes. refuseEmptyNumbers and
 * addQuietFlags walk the commands already registered, so they must run after the last command and
 * its options are added.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <functional>
#include <iostream>

#include "core/messages.h"

namespace qelhost {
namespace {

// A validator that decides as CLI11's own `check` decides and shows in
// --help as it does, but says what is wrong in our words.
CLI::Validator inOurWords(const CLI::Validator &check, std::function<std::string(const std::string &)> say) {
    // The wrapped check still decides; its text counts just as empty or not, and say supplies the
    // message.
    return CLI::Validator(
        [check, say](std::string &value) { return check(value).empty() ? std::string() : say(value); },
        check.get_description());
}

// What an option says of an empty value.
std::string emptyValue(const std::string &what) { return "expected " + what + ", got ''"; }

} // namespace

CLI::Option *addVector(CLI::App &app, const std::string &name, Vec3 &target, const std::string &help, Zero zero) {
    // The callback holds target by reference, so it must live until parsing ends. Without the
    // option, target keeps the value it had.
    return app
        .add_option_function<std::string>(
            name,
            [&target, name, zero](const std::string &text) {
                const auto v = parseNumbers(text, 3, 3);
                if (!v) throw CLI::ValidationError(name, "expected X,Y,Z, got '" + text + "'");
                target = {(*v)[0], (*v)[1], (*v)[2]};
                // Tested after the assignment: a refused 0,0,0 has already replaced the old target
                // when the throw ends the parse.
                if (zero == Zero::Refused && target == Vec3{0, 0, 0})
                    throw CLI::ValidationError(name, "a direction cannot be 0,0,0");
            },
            help)
        ->type_name("X,Y,Z");
}

CLI::Option *addEditOption(CLI::App &app, const std::string &name, std::vector<CaseEdit> &edits,
                           const std::string &help) {
    // take_all hands over the items of every occurrence together: "--set a=1 b=2 --set c=3"
    // arrives as three items, appended in that order.
    return app
        .add_option_function<std::vector<std::string>>(
            name,
            [&edits, name](const std::vector<std::string> &items) {
                for (const std::string &item : items) {
                    const auto e = parseEdit(item);
                    if (!e) throw CLI::ValidationError(name, "expected LABEL=VALUE, got '" + item + "'");
                    edits.push_back(*e);
                }
            },
            help)
        ->type_name("LABEL=VALUE")
        ->take_all();
}

// Appends to out without clearing it; on false, out already holds the connections before the bad
// one.
bool parseConnections(const std::vector<std::string> &items, std::vector<CaseConnection> &out,
                      const std::string &command) {
    for (const std::string &c : items) {
        const auto connection = parseConnection(c);
        if (!connection) {
            reportError(std::cerr, command, "--connect expects INPUT=VALUE or INPUT=X,Y,Z, got '" + c + "'");
            return false;
        }
        out.push_back(*connection);
    }
    return true;
}

CLI::Validator oneOf(const std::vector<std::string> &choices) {
    std::string listed;
    for (const std::string &c : choices) listed += (listed.empty() ? "" : "/") + c;
    return inOurWords(CLI::IsMember(choices),
                      [listed](const std::string &value) { return "'" + value + "' is not one of " + listed; });
}

CLI::Validator within(unsigned lowest, unsigned highest) {
    // CLI11's Range converts the value as the option will, so a value passes
    // exactly when the option can hold it.
    return inOurWords(CLI::Range(lowest, highest), [lowest, highest](const std::string &value) {
        // An empty value gets its own text, since the line below would have nothing to show before
        // "is not from".
        if (value.empty()) return emptyValue("a whole number");
        return value + " is not from " + std::to_string(lowest) + " to " + std::to_string(highest);
    });
}

CLI::Validator valueGiven(const std::string &what) {
    return CLI::Validator([what](std::string &value) { return value.empty() ? emptyValue(what) : std::string(); },
                          "");
}

void refuseEmptyNumbers(CLI::App &app) {
    // The filter makes CLI11 return every registered command; without one, it returns those chosen
    // on the line, and none is chosen yet.
    for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
        for (CLI::Option *option : command->get_options()) {
            // CLI11 adds the validators' descriptions to this name, so an option checked by
            // within() does not equal "UINT" and is passed over; within() words the empty value
            // itself.
            const std::string type = option->get_type_name();
            if (type == "INT" || type == "UINT" || type == "FLOAT") option->check(valueGiven("a number"));
        }
}

void addQuietFlags(CLI::App &app) {
    constexpr const char *help = "no warnings and no progress bars";
    // The lookup comes first because CLI11 throws when an option name is added twice to one
    // command.
    for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; }))
        if (!command->get_option_no_throw("--quiet")) command->add_flag_callback("--quiet,-q", [] { setQuiet(true); }, help);
    if (!app.get_option_no_throw("--quiet")) app.add_flag_callback("--quiet,-q", [] { setQuiet(true); }, help);
}

namespace {

bool wholeNumber(std::string_view text, int &value) {
    const char *end = text.data() + text.size();
    // from_chars stops at the first character it cannot use, so "12px" fails on r.ptr == end, and
    // a number too large for int fails on r.ec. "-5" passes here and is left to the caller's range
    // test.
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end && !text.empty();
}

} // namespace

// width and height are written just on success, so a refused size leaves the caller's values
// alone.
std::string parseImageSize(const std::string &text, int maxSide, long long maxPixels, int &width, int &height) {
    const auto x = text.find_first_of("xX");
    int w = 0, h = 0;
    // "1024" has no x, so the comma expression copies w into h. "800x600" splits at index 3 into
    // 800 and 600; "8x6x4" fails because its second half is "6x4".
    const bool ok = x == std::string::npos ? wholeNumber(text, w) && (h = w, true)
                                           : wholeNumber(std::string_view(text).substr(0, x), w) &&
                                                 wholeNumber(std::string_view(text).substr(x + 1), h);
    if (!ok) return "size '" + text + "' is not WIDTHxHEIGHT (e.g. 800x600) or N (for NxN)";
    if (w < 1 || h < 1) return "size '" + text + "': width and height must be at least 1";
    if (w > maxSide || h > maxSide)
        return "size '" + text + "': at most " + std::to_string(maxSide) + " pixels per side";
    // Widened before multiplying: 50000x50000 is 2,500,000,000, more than a 32-bit int holds.
    if (static_cast<long long>(w) * h > maxPixels)
        return "size '" + text + "': at most " + std::to_string(maxPixels / (1024 * 1024)) + " Mpixel in all";
    width = w;
    height = h;
    return "";
}

} // namespace qelhost
