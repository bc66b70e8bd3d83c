// The qelhost commands of the host's core. Each has a file of its own,
// NAME_command.cpp, with the options it declares on its CLI11 subcommand
// (addNAMECommand, whose callback sets the process exit code) and the run
// function they feed. A run answers the exit code: 0 success, 1 a check
// failed (validate), 2 bad arguments or input that cannot be used.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/messages.h"
#include "scene/scene_file.h"
#include "session/eval_case.h"
#include "storage/storage.h"

namespace CLI {
class App;
}

namespace qelhost {

struct ListOptions {
    std::string module;
    bool json = false; // one JSON object (docs/commands.md) instead of the table
};
int runList(const ListOptions &options, std::ostream &out, std::ostream &err);
void addListCommand(CLI::App &app, int &status);

struct ValidateOptions {
    std::string module;
    std::string filter;
    bool verbose = false;
    std::string runOne; // run only the check of this name, printing its result for a parent validator
    std::string report; // a report of every check to write, .json or .xml (JUnit)
    bool json = false;  // the JSON report on standard output instead of a line per check
};
int runValidate(const ValidateOptions &options, std::ostream &out, std::ostream &err);
void addValidateCommand(CLI::App &app, int &status);

// `qelhost --version`: the host's version and, when a module is found, the
// module file's name and its descriptor's interface version.
int runVersion(const std::string &module, std::ostream &out);

struct EvalOptions {
    std::string module;
    std::string casesFile; // "-" for standard input; empty for one case from flags
    EvalCase single;
    bool json = false;
    std::string scene;    // evaluate at a point of this scene instead (the rendering half)
    Vec3 at{0, 0, 0};     // the point, with scene
};
// Evaluates the case of the flags or of every line of the case file.
int runEval(const EvalOptions &options, std::istream &in, std::ostream &out, std::ostream &err);
// eval --scene, which the rendering half answers (runSceneEval in
// cli/rendering.h); it is handed in because the core cannot call that half.
using SceneEval = int (*)(const EvalOptions &options, std::ostream &out, std::ostream &err);
void addEvalCommand(CLI::App &app, int &status, SceneEval sceneEval);

struct PanelOptions {
    std::string module;
    std::string node;
    std::vector<CaseEdit> edits;
    unsigned build = 2800;
    bool modeler = false;
    bool json = false; // one JSON object (docs/commands.md) instead of a line per control
};
int runPanel(const PanelOptions &options, std::ostream &out, std::ostream &err);
void addPanelCommand(CLI::App &app, int &status);

struct StateOptions {
    std::string module;
    std::string node;
    std::vector<CaseEdit> edits;
    std::string format;          // text or binary; empty: as the output's extension says (text by default)
    std::string output;          // file; standard output when empty
    std::string load;            // a saved state to load first; its panel is shown unless there is an output
    bool json = false;           // print the saved blocks as JSON instead
};
int runState(const StateOptions &options, std::ostream &out, std::ostream &err);
void addStateCommand(CLI::App &app, int &status);

struct ConvertOptions {
    std::string module;
    std::string scene;
    std::string output;
    std::string format; // text or binary; empty: as the output's extension says (text by default)
};
int runConvert(const ConvertOptions &options, std::ostream &out, std::ostream &err);
void addConvertCommand(CLI::App &app, int &status);

// `qelhost help [COMMAND]`: the help --help prints, of qelhost or of one
// command; an unknown command is refused with the nearest names.
int runHelp(const CLI::App &app, const std::string &topic, std::ostream &out, std::ostream &err);
void addHelpCommand(CLI::App &app, int &status);

// The storage form of an output: --format when given, else the extension's
// (".bin" binary, ".txt" text, others text). Answers an error text when the
// two contradict or the format is unknown.
std::string storageFormForOutput(const std::string &output, const std::string &format, bool &binary);
// The same as a storage form, or nothing after COMMAND has said why not.
std::optional<StorageForm> outputForm(const std::string &output, const std::string &format, const char *command,
                                      std::ostream &err);

// The files a command reads, which no output of it may be (writing one
// would destroy it; checkOutputFile in core/files.h takes them). The module
// file a command loads: the one given, else the one qelhost finds.
std::string moduleFile(const std::string &given);
// A scene file and every mesh its objects name, each once and where the
// scene finds it (relative to the scene's folder): from a scene read, or
// from the bytes of one, which reads no mesh (throws SceneError when the
// bytes are not a scene).
std::vector<std::string> sceneFiles(const scene::SceneDesc &scene, const std::string &file);
std::vector<std::string> sceneFiles(std::string_view bytes, const std::string &file);

// One evaluated colour as eval prints it: "R G B" or {"color":[R,G,B]}.
std::string colorLine(const Vec3 &color, bool json);
// What eval --cases prints in place of the colour of a case that failed:
// "error: FILE:LINE: MESSAGE", or {"error":"FILE:LINE: MESSAGE"} with --json.
std::string errorLine(const std::string &message, bool json);

// Longest case-file line eval reads; a longer one is an error of its own.
inline constexpr std::size_t MaxCaseLineBytes = 1 << 20;
// The most failed cases eval --cases reports; at the next one it stops, as
// a compiler stops after so many errors, so that a file that is not a case
// file at all ends in a screenful rather than an endless stream.
inline constexpr int MaxCaseErrors = 20;
// Reads one line into `line` ("\n" not kept), keeping at most most + 1
// bytes of it (so that a longer line shows as longer than `most`) and
// skipping the rest. A NUL byte, which no text holds, ends the line at once
// and is kept as its last byte, so that a file that is not text is known by
// its first NUL rather than read to its end. False at the end of the input.
bool readBoundedLine(std::istream &in, std::string &line, std::size_t most);

} // namespace qelhost
