/*
 * Reads whole files under a size limit, checks paths before they are written, and suggests known
 * names near a mistyped one. Faults come back as text and an empty string means success, so
 * callers test for emptiness. Paths are examined through std::filesystem before a stream is
 * opened, and the output check goes from the target to its folder to the command's inputs. Writing
 * is left to the platform layer, except for "-", which goes to std::cout.
 */
#include "core/files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/platform.h"

namespace qelhost {

namespace fs = std::filesystem;

namespace {

bool isLinkLoop(const std::error_code &ec) { return ec == std::errc::too_many_symbolic_link_levels; }

// What a path that cannot be looked at is: most often nothing, but a
// symbolic link that leads back to itself is said as such.
std::string unreachable(const std::error_code &ec) {
    return isLinkLoop(ec) ? "a loop of symbolic links" : "no such file";
}

} // namespace

// Up to and including a failed open, `bytes` keeps its former content; once reading has begun it
// may hold a partial read although a reason is returned.
std::string readInputFile(const std::string &name, std::uintmax_t most, std::string &bytes) {
    const fs::path path(name);
    std::error_code ec;
    // The type is settled before the open, because opening a FIFO for reading can wait for a
    // writer.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return unreachable(ec);
    if (fs::is_directory(status)) return "it is a folder, not a file";
    if (!fs::is_regular_file(status)) return "it is not a regular file (a device, FIFO or socket has no end to read to)";
    const std::uintmax_t size = fs::file_size(path, ec);
    // A failed size query is no refusal, since the loop below applies the limit again.
    if (!ec && size > most)
        return "it is " + std::to_string(size) + " bytes, more than the " + std::to_string(most) + " the host reads";
    std::ifstream in(path, std::ios::binary);
    if (!in) return "the system refused to open it";
    bytes.clear();
    char buffer[1 << 16];
    // Bounded again while reading: the file may grow after its size was read.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        // The last read usually comes up short and sets failbit, so gcount() tells what arrived:
        // 70000 bytes come as 65536, then 4464.
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > most) return "it is more than the " + std::to_string(most) + " bytes the host reads";
    }
    // Reaching the end sets eofbit and failbit too; only badbit means a real read fault.
    if (in.bad()) return "reading it failed";
    return "";
}

std::string readWholeFile(const std::string &path, std::string &bytes, std::uintmax_t most) {
    const std::string why = readInputFile(path, most, bytes);
    return why.empty() ? "" : path + ": " + why;
}

// `in` must arrive unopened, since opening an open ifstream fails and would be reported as the
// system's refusal. No size is checked, so the caller bounds what it reads.
std::string openStream(const std::string &path, std::ifstream &in) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return path + ": " + unreachable(ec);
    if (fs::is_directory(status)) return path + ": it is a folder, not a file";
    in.open(path, std::ios::binary);
    return in ? "" : path + ": the system refused to open it";
}

// A path that is missing or cannot be examined counts as a file; an existing folder does not.
bool outputIsFile(const std::string &path) {
    if (path == "-") return false;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    return ec || !fs::exists(status) || fs::is_regular_file(status);
}

// Two existing paths are compared by what they lead to, so links match their targets. Otherwise
// the existing part of each path is resolved and the rest compared by name: with a folder `out`,
// `out/x.png` equals `out/../out/x.png`.
bool sameFile(const std::string &a, const std::string &b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return x == y;
}

std::string checkOutputFile(const std::string &path, const std::vector<std::string> &inputs) {
    if (path.empty()) return "no output file given";
    const fs::path target(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) return path + ": it is a folder, not a file";
    // A link that leads back to itself could never be written through: said
    // once the folder is known not to be the loop.
    const std::error_code targetError = ec;
    // A bare name such as `a.png` has no parent part, so the current folder stands in.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    if (!fs::exists(dir, ec)) {
        if (isLinkLoop(ec)) return path + ": the folder '" + dir.string() + "' is " + unreachable(ec);
        return path + ": the folder '" + dir.string() + "' does not exist";
    }
    if (!fs::is_directory(dir, ec)) return path + ": '" + dir.string() + "' is a file, not a folder";
    if (isLinkLoop(targetError)) return path + ": " + unreachable(targetError);
    if (const std::string why = platform::folderWritable(dir.string()); !why.empty())
        return path + ": the folder '" + dir.string() + "' cannot be written: " + why;
    for (const std::string &input : inputs)
        if (!input.empty() && sameFile(path, input))
            return path + ": is also an input; writing it would destroy it (give another output name)";
    return "";
}

// Only the last dot counts: `a.tar.GZ` gives `.gz`, while a file named just `.png` gives an empty
// string.
std::string extensionOf(const std::string &path) {
    std::string ext = fs::path(path).extension().string();
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

namespace {

// Lower case without spaces, underscores or hyphens: "blinn-lw" meets "Blinn LW".
std::string folded(const std::string &s) {
    std::string out;
    for (const char c : s)
        if (c != ' ' && c != '_' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Letters inserted, removed, changed or swapped with their neighbour.
std::size_t editDistance(const std::string &a, const std::string &b) {
    // d[i][j] is the cost of turning the first i letters of `a` into the first j of `b`. The swap
    // step looks two rows and columns back: `bilnn` to `blinn` costs 1 by it, but 2 by changes
    // alone.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

} // namespace

std::string didYouMean(const std::string &name, const std::vector<std::string> &known) {
    const std::string key = folded(name);
    if (key.empty()) return "";
    // Near enough: a third of the name's letters wrong at most, or one name
    // holding the other ("blinn" in "Blinn LW").
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string &k : known) {
        const std::string f = folded(k);
        if (f.empty()) continue;
        std::size_t d = editDistance(key, f);
        if (f.find(key) != std::string::npos || key.find(f) != std::string::npos) d = std::min<std::size_t>(d, 1);
        // A five-letter key allows max(1, 5 / 3) = 1 error, a six-letter key 2. A contained name
        // was capped at 1 above, so it passes for any key length.
        if (d <= std::max<std::size_t>(1, key.size() / 3)) near.emplace_back(d, k);
    }
    if (near.empty()) return "";
    // The stable sort keeps equally near names in the order of `known`.
    std::stable_sort(near.begin(), near.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    std::vector<std::string> names;
    for (const auto &n : near)
        if (n.first == near.front().first && std::find(names.begin(), names.end(), n.second) == names.end() &&
            names.size() < 3)
            names.push_back(n.second);
    std::string out = " (did you mean '" + names[0] + "'";
    // Three names read 'A', 'B' or 'C': the last gets " or ", those between a comma.
    for (std::size_t i = 1; i < names.size(); ++i) out += (i + 1 == names.size() ? " or '" : ", '") + names[i] + "'";
    return out + "?)";
}

std::string writeFileAtomically(const std::string &path, const std::string &bytes) {
    if (path == "-") {
        // Standard output, as bytes; qelhost checks that it all arrived
        // before it exits, and a failed write ends it with code 2.
        platform::setBinaryOutput();
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return "";
    }
    const std::string why = platform::replaceFileContents(path, bytes);
    return why.empty() ? "" : "cannot write '" + path + "': " + why;
}

} // namespace qelhost
