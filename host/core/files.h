// Reading the files a command is given and checking where it writes, with the
// same words for the same fault in every command: "PATH: no such file",
// "PATH: a loop of symbolic links", "PATH: the folder 'DIR' does not exist".
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace qelhost {

// Largest file of either storage form the host reads (scenes and saved
// states), and the default limit of readWholeFile.
inline constexpr std::uintmax_t MaxStoredFileBytes = std::uintmax_t(256) << 20;

// The UTF-8 byte-order mark some editors write before a text; readers of
// text files pass over it.
inline constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Reads a whole input file into `bytes`. Refuses what is not a regular file
// (a device such as /dev/zero, a FIFO, a folder), which could be endless, and
// a file larger than `most` bytes. Answers "" or the reason, which does not
// repeat the path.
std::string readInputFile(const std::string &path, std::uintmax_t most, std::string &bytes);

// Reads the whole file into `bytes`; answers "" or "PATH: what is wrong" (no
// such file, a loop of symbolic links, a folder, a device or pipe, more than
// `most` bytes, unreadable).
std::string readWholeFile(const std::string &path, std::string &bytes, std::uintmax_t most = MaxStoredFileBytes);

// Opens the file to be read as a stream (a pipe too); answers "" or
// "PATH: what is wrong" in the words of readWholeFile.
std::string openStream(const std::string &path, std::ifstream &in);

// Answers "" when a file can be written at `path`, else "PATH: what is wrong"
// (no folder of that name, a folder in its place, a folder that cannot be
// written, a loop of symbolic links, or one of `inputs`, which writing would
// destroy: the same file by whatever path, see sameFile).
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

// Writes bytes to `path` through a temporary file renamed into place, so a
// failure never leaves a partial file under the name ("-" is standard
// output; devices and pipes are written straight through, see
// platform::replaceFileContents). Answers an error text or "" on success.
std::string writeFileAtomically(const std::string &path, const std::string &bytes);

} // namespace qelhost
