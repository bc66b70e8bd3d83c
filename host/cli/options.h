// The options that several commands take, declared once: vectors, panel
// edits, constant connections, choices and ranges, --quiet. Each says what
// is wrong with a value in our words, through the validator or the option's
// own conversion, so that CLI11 only puts the option's name before it.
#pragma once

#include <string>
#include <vector>

#include "session/eval_case.h"

namespace CLI {
class App;
class Option;
class Validator;
} // namespace CLI

namespace qelhost {

// The help of the options that name the same thing in every command.
inline constexpr const char *ModuleHelp = "module file (default: next to qelhost)";
inline constexpr const char *NodeHelp = "node user name or server name";
inline constexpr const char *ConnectHelp = "a constant on an input, INPUT=VALUE or INPUT=X,Y,Z";
// The help of --set.
inline constexpr const char *EditHelp =
    "a panel edit, LABEL=VALUE (LABEL#N for the N-th control of a label, or an id such as 0x8015)";

enum class Zero { Allowed, Refused };

// A vector flag "X,Y,Z"; a direction refuses 0,0,0, which points nowhere.
CLI::Option *addVector(CLI::App &app, const std::string &name, Vec3 &target, const std::string &help,
                       Zero zero = Zero::Allowed);

// Adds `name` (e.g. "--set"), repeatable and taking several values, whose
// LABEL=VALUE items are appended to `edits`; anything else is refused with
// the option's name.
CLI::Option *addEditOption(CLI::App &app, const std::string &name, std::vector<CaseEdit> &edits,
                           const std::string &help);

// The --connect items of a command; false (with the message) for a bad one.
// They are read when the command runs, so that a bad one is said after every
// fault of the command line's form.
bool parseConnections(const std::vector<std::string> &items, std::vector<CaseConnection> &out,
                      const std::string &command);

// A value that must be one of `choices`: "'sideways' is not one of
// preview/render". --help shows the choices as "{preview,render}".
CLI::Validator oneOf(const std::vector<std::string> &choices);
// A whole number from `lowest` to `highest`: "5000 is not from 0 to 4095".
// --help shows "UINT in [0 - 4095]".
CLI::Validator within(unsigned lowest, unsigned highest);

// Adds --quiet,-q to every command that has none of its own, and to qelhost
// itself, so that `qelhost -q render ...` reads as `qelhost render -q ...`.
void addQuietFlags(CLI::App &app);

// An image size as every command takes it: WIDTHxHEIGHT, or one number N
// for the square NxN. "" and the size, or why not: not that form, a side
// below 1 or above `maxSide`, or more than `maxPixels` in all.
std::string parseImageSize(const std::string &text, int maxSide, long long maxPixels, int &width, int &height);
// What --help says of such a size, after what the image is.
inline constexpr const char *SizeForms = "WIDTHxHEIGHT, or N for the square NxN";

// The check of an option whose value may not be empty: "expected WHAT, got
// ''". For the options that keep a number as text (--frame, --size WxH) or
// whose help names their number otherwise (--exposure EV).
CLI::Validator valueGiven(const std::string &what);
// Gives valueGiven("a number") to every option of every command that holds
// a number of its own type (CLI11 shows it as INT, UINT or FLOAT): CLI11
// reads an empty value as 0, so `--spp ""` would be taken as --spp 0 and
// `--exposure ""` as no exposure at all, where the user forgot the value.
void refuseEmptyNumbers(CLI::App &app);

} // namespace qelhost
