// Reading the files a command is given and checking where it writes, with the
// same words for the same fault in every command: "PATH: no such file",
// "PATH: the folder 'DIR' does not exist".
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage.h"

namespace qelhost {

// The UTF-8 byte-order mark some editors write before a text; readers of
// text files pass over it.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Reads the whole file into `bytes`; answers "" or "PATH: what is wrong" (no
// such file, a folder, a device or pipe, more than `most` bytes, unreadable).
std::string readWholeFile(const std::string &path, std::string &bytes, std::uintmax_t most = MaxStoredFileBytes);

// Opens the file to be read as a stream (a pipe too); answers "" or
// "PATH: what is wrong" in the words of readWholeFile.
std::string openStream(const std::string &path, std::ifstream &in);

// Answers "" when a file can be written at `path`, else "PATH: what is wrong"
// (no folder of that name, a folder in its place, a folder that cannot be
// written, or one of `inputs`, which writing would destroy).
std::string checkOutputFile(const std::string &path, const std::vector<std::string> &inputs = {});

// Whether an output is a file in a folder: not standard output ("-") and
// not an existing device, pipe or socket, which are written straight.
bool outputIsFile(const std::string &path);

// Whether the two paths name the same file (for files that exist) or the
// same place (for those that do not yet).
bool sameFile(const std::string &a, const std::string &b);

// The lower-case extension of a path with its dot (".png"), or "".
std::string extensionOf(const std::string &path);

// " (did you mean 'Blinn LW'?)" with the known names nearest to `name`, or ""
// when none is near. Case and spaces count little.
std::string didYouMean(const std::string &name, const std::vector<std::string> &known);

} // namespace qelhost
