// A folder of the running test's own in the system's temporary folder,
// removed with the object however the test ends (an ASSERT returns early).
// Its name holds the process and the test, so that neither the tests ctest
// runs at once nor the tests of one binary run by hand share a folder.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/run_command.h"

namespace qeltest {

// The running test's suite and name as one file name: "Suite_Name", with
// the '/' of a parameterised test made '_'.
inline std::string currentTestName() {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "outside_a_test";
    for (char &c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) c = '_';
    return name;
}

struct TempFolder {
    std::filesystem::path path;

    explicit TempFolder(const std::string &stem = "qelhost")
        : path(std::filesystem::temp_directory_path() / uniqueName(stem + "_" + currentTestName())) {
        // What a killed run of the same test in a process of the same id left.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    // A name in the folder, as a string for a command line.
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

} // namespace qeltest
