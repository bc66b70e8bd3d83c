// The rendering half's commands, as the Linux host offers them.
#include "cli/rendering.h"

#include <ostream>

#include "cli/scene_eval.h"
#include "cli/sweep_command.h"
#include "session/session.h"
#include "explore/command.h"
#include "plot/plot.h"

namespace qelhost {

void addRenderingCommands(CLI::App &app, int &status) {
    addRenderCommand(app, status);
    addPreviewCommand(app, status);
    addPlotCommand(app, status);
    addSweepCommand(app, status);
    explore::addExploreCommand(app, status);
    addDiffCommand(app, status);
}

// The colour goes to `out`, warnings and errors to `err`; the exit code is 0 for a colour and 2
// for a failure.
int runSceneEval(const EvalOptions &options, std::ostream &out, std::ostream &err) {
    const auto module = openModule(options.module, "eval", err);
    if (!module) return 2;
    try {
        std::vector<std::string> warnings;
        // The request holds a pointer to `warnings`, so the vector has to outlive the evaluation.
        const SceneEvalRequest request{options.scene, options.at, options.single, &warnings};
        const Vec3 color = evaluateInScene(*module, request);
        // Printed once the evaluation has returned; when it throws, the handler reports the error
        // alone.
        for (const std::string &w : warnings) reportWarning(err, "eval", w);
        out << colorLine(color, options.json) << '\n';
        return 0;
    } catch (const std::exception &e) {
        reportError(err, "eval", e.what());
        return 2;
    }
}

} // namespace qelhost
