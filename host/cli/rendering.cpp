// The rendering half's commands, as the Linux host offers them.
#include "cli/rendering.h"

#include <ostream>

#include "cli/scene_eval.h"
#include "cli/session.h"
#include "explore/command.h"
#include "plot/plot.h"
#include "render/render_cli.h"

namespace qelhost {

void addRenderingCommands(CLI::App &app, int &status) {
    render::addRenderCommands(app, status);
    addPlotCommand(app, status);
    explore::addExploreCommand(app, status);
}

int runSceneEval(const EvalOptions &options, std::ostream &out, std::ostream &err) {
    std::string error;
    const auto module = Module::tryOpen(options.module.empty() ? defaultModulePath() : options.module, error);
    if (!module) {
        err << "qelhost: " << error << '\n';
        return 2;
    }
    try {
        const SceneEvalRequest request{options.scene, options.at, options.single};
        out << colorLine(evaluateInScene(*module, request), options.json) << '\n';
        return 0;
    } catch (const std::exception &e) {
        err << "qelhost eval: " << e.what() << '\n';
        return 2;
    }
}

} // namespace qelhost
