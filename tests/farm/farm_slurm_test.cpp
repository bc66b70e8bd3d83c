// The render farm on a real scheduler: a one-node Slurm cluster of the test's
// own (scripts/farm-local-cluster.sh: munged, slurmctld and slurmd in the
// test's folder, on 127.0.0.1 and ports free at the start), the animated
// example rendered by scripts/farm-slurm.sh as a job array of four tasks,
// and every frame compared byte for byte with the same frames rendered on
// this machine in one go. Where the machine cannot run the cluster (not
// root, munge or slurm-wlm missing) the test is skipped, except in CI, where
// it must run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qeltest::CommandRun;
using qeltest::runShell;

const std::string Source = QEL_SOURCE_DIR;
const std::string Scene = Source + "/examples/animated.scene";

// The test's folders hold no quote, so single quotes keep their spaces.
std::string inQuotes(const std::string &text) { return "'" + text + "'"; }

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the process runs (an ended one its parent has not yet reaped does not).
bool running(int pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

bool inCi() {
    const char *ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// The cluster for as long as the object lives; should the test process be
// killed instead, the watcher that start leaves behind stops it.
struct Cluster {
    std::string dir;
    CommandRun start;
    std::string conf;

    explicit Cluster(std::string folder) : dir(std::move(folder)) {
        start = runShell("bash " + inQuotes(Source + "/scripts/farm-local-cluster.sh") + " start " + inQuotes(dir) +
                         " --watch " + std::to_string(::getpid()) + " 2>&1");
        std::istringstream lines(start.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("SLURM_CONF=", 0) == 0) conf = line.substr(11);
    }
    ~Cluster() { stop(); }
    CommandRun stop() const {
        return runShell("bash " + inQuotes(Source + "/scripts/farm-local-cluster.sh") + " stop " + inQuotes(dir) + " 2>&1");
    }
    // The processes start began, as it wrote them down.
    std::vector<int> processIds() const {
        std::vector<int> ids;
        if (!fs::is_directory(fs::path(dir) / "pids")) return ids;
        for (const auto &entry : fs::directory_iterator(fs::path(dir) / "pids"))
            ids.push_back(std::stoi(slurp(entry.path())));
        return ids;
    }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // farm-slurm.sh against this cluster, with the qelhost and the module of this build.
    CommandRun farm(const std::string &args, const std::string &renderArgs) const {
        return runShell("SLURM_CONF=" + inQuotes(conf) + " bash " + inQuotes(Source + "/scripts/farm-slurm.sh") +
                        " --qelhost " + inQuotes(QEL_HOST_PATH) + " " + args + " -- " + renderArgs + " --module " +
                        inQuotes(QEL_MODULE_PATH) + " 2>&1");
    }
};

// The JSON lines of every task's log in the folder, by log file.
std::map<std::string, std::vector<nlohmann::json>> taskLogs(const fs::path &folder) {
    std::map<std::string, std::vector<nlohmann::json>> logs;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".jsonl") continue;
        std::istringstream lines(slurp(entry.path()));
        auto &log = logs[entry.path().filename().string()];
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) log.push_back(nlohmann::json::parse(line));
    }
    return logs;
}

TEST(FarmSlurm, EightFramesInFourTasksAreTheBytesOfOneMachine) {
    const auto began = std::chrono::steady_clock::now();
    qeltest::TempFolder t("farm");
    Cluster cluster(t / "cluster");
    if (cluster.start.code == 3) {
        if (inCi())
            FAIL() << "CI installs munge and slurm-wlm and runs as root, so the farm must run:\n" << cluster.start.out;
        GTEST_SKIP() << cluster.start.out;
    }
    ASSERT_EQ(cluster.start.code, 0) << cluster.start.out;
    ASSERT_FALSE(cluster.conf.empty()) << cluster.start.out;

    const std::string renderArgs = "--size 96x72 --spp 2";
    fs::create_directories(t.path / "single");
    fs::create_directories(t.path / "farm");
    const CommandRun one = qeltest::qelhost("render " + inQuotes(Scene) + " -o " + inQuotes(t / "single/f_####.png") +
                                            " --frames 1-8 -q " + renderArgs + qeltest::Module);
    ASSERT_EQ(one.code, 0) << one.out;

    const CommandRun farm = cluster.farm("--tasks 4 --wait --frames 1-8 " + inQuotes(Scene) + " -o " +
                                             inQuotes(t / "farm/f_####.png"),
                                         renderArgs);
    ASSERT_EQ(farm.code, 0) << farm.out;
    EXPECT_NE(farm.out.find("8 frames in 4 tasks"), std::string::npos) << farm.out;

    std::set<std::string> distinct;
    for (int f = 1; f <= 8; ++f) {
        const std::string name = "f_000" + std::to_string(f) + ".png";
        const std::string single = slurp(t.path / "single" / name);
        ASSERT_FALSE(single.empty()) << name;
        EXPECT_TRUE(single == slurp(t.path / "farm" / name)) << name << " differs from the one-machine render";
        distinct.insert(single);
    }
    EXPECT_EQ(distinct.size(), 8u) << "the animation changes every frame";

    // Each task's log: its two frames, each named once over the job, and its closing line.
    const auto logs = taskLogs(t.path / "farm" / "farm-logs");
    ASSERT_EQ(logs.size(), 4u);
    std::multiset<int> framesLogged;
    for (const auto &[file, lines] : logs) {
        ASSERT_EQ(lines.size(), 3u) << file;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(lines[static_cast<std::size_t>(i)]["event"], "frame") << file;
            framesLogged.insert(lines[static_cast<std::size_t>(i)]["frame"].get<int>());
            EXPECT_EQ(lines[static_cast<std::size_t>(i)]["samples"], 96 * 72 * 2) << file;
        }
        EXPECT_EQ(lines[2]["event"], "done") << file;
        EXPECT_EQ(lines[2]["frames"], 2) << file;
    }
    EXPECT_EQ(framesLogged, (std::multiset<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A task that cannot write its frame is named, with its frames, and
    // --wait ends in failure; the other tasks' frames are written.
    fs::create_directories(t.path / "broken" / "f_0006.png");
    const CommandRun broken = cluster.farm("--chunk 3 --wait --frames 1-8 " + inQuotes(Scene) + " -o " +
                                               inQuotes(t / "broken/f_####.png"),
                                           renderArgs);
    EXPECT_EQ(broken.code, 1) << broken.out;
    EXPECT_NE(broken.out.find("task 1 (frames 4-6) did not finish"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("1 of 3 tasks failed, 7 of 8 frames written"), std::string::npos) << broken.out;
    for (const char *name : {"f_0001.png", "f_0003.png", "f_0007.png", "f_0008.png"})
        EXPECT_TRUE(slurp(t.path / "broken" / name) == slurp(t.path / "single" / name)) << name;

    // Stopped, the cluster leaves none of its processes running: munged,
    // slurmctld, slurmd and the watcher.
    const std::vector<int> started = cluster.processIds();
    EXPECT_EQ(started.size(), 4u);
    const CommandRun stopped = cluster.stop();
    EXPECT_EQ(stopped.code, 0) << stopped.out;
    for (const int pid : started) EXPECT_FALSE(running(pid)) << "process " << pid << " runs on";

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    RecordProperty("seconds", std::to_string(seconds));
    std::cout << "the farm test took " << seconds << " s, the cluster's start and stop included\n";
}

} // namespace
