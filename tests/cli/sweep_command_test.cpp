// qelhost sweep as a user runs it: the sheet is one preview per step side by
// side, each exactly the preview of its value, over a band with the labels;
// refusals say what is wrong, exit with 2 and leave no file behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/sweep_command.h"
#include "render/image.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qelhost::render::Image8;
using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;

Image8 readPng(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return qelhost::render::decodePng(bytes);
}

std::string exact(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The pixels of a square cell of the sheet, row by row.
std::vector<std::uint8_t> cellOf(const Image8 &sheet, int index, int size) {
    std::vector<std::uint8_t> cell;
    for (int y = 0; y < size; ++y) {
        const auto *row = sheet.rgb.data() + (static_cast<std::size_t>(y) * sheet.width + index * size) * 3;
        cell.insert(cell.end(), row, row + size * 3);
    }
    return cell;
}

// The band's pixels under one cell.
std::vector<std::uint8_t> bandOf(const Image8 &sheet, int index, int size) {
    std::vector<std::uint8_t> band;
    for (int y = size; y < sheet.height; ++y) {
        const auto *row = sheet.rgb.data() + (static_cast<std::size_t>(y) * sheet.width + index * size) * 3;
        band.insert(band.end(), row, row + size * 3);
    }
    return band;
}

struct SweepCase {
    const char *node;
    const char *control; // as typed
    const char *previewLabel; // the --set label of the preview that each cell must equal
    const char *from, *to;
    double fromValue, toValue; // in stored units
    int steps;
    const char *edits; // --set items made before the sweep, and in each preview
};

class SweepSheet : public testing::TestWithParam<SweepCase> {};

TEST_P(SweepSheet, EachCellIsThePreviewOfItsValueOverALabelledBand) {
    const SweepCase &c = GetParam();
    const qeltest::TempFolder folder("qelhost_sweep");
    constexpr int Size = 40;
    const std::string sheetFile = folder / "sheet.png";
    const std::string edits = *c.edits ? std::string(" --set ") + c.edits : std::string();
    const CommandRun run = qelhost("sweep \"" + std::string(c.node) + "\" \"" + c.control + "\" " + c.from + " " +
                                   c.to + " --steps " + std::to_string(c.steps) + " --size " + std::to_string(Size) +
                                   edits + " -o " + sheetFile + Module);
    ASSERT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "");
    const Image8 sheet = readPng(sheetFile);
    ASSERT_EQ(sheet.width, c.steps * Size);
    ASSERT_EQ(sheet.height, Size + qelhost::sweepBandHeight(Size));

    const std::vector<double> values = qelhost::sweepValues(c.fromValue, c.toValue, c.steps);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(c.steps));
    EXPECT_EQ(values.front(), c.fromValue);
    EXPECT_EQ(values.back(), c.toValue);
    for (int i = 0; i < c.steps; ++i) {
        SCOPED_TRACE("step " + std::to_string(i) + ", " + exact(values[i]));
        const std::string cellFile = folder / ("cell" + std::to_string(i) + ".png");
        const CommandRun preview = qelhost("preview \"" + std::string(c.node) + "\"" + edits + " --set \"" +
                                           c.previewLabel + "=" + exact(values[i]) + "\" --size " +
                                           std::to_string(Size) + " -o " + cellFile + Module);
        ASSERT_EQ(preview.code, 0) << preview.out;
        const Image8 cell = readPng(cellFile);
        ASSERT_EQ(cell.width, Size);
        EXPECT_TRUE(cellOf(sheet, i, Size) == cell.rgb) << "the cell is not the preview of its value";
        // The labels are white text in the band, and each cell's value is its own.
        const std::vector<std::uint8_t> band = bandOf(sheet, i, Size);
        EXPECT_NE(std::count(band.begin(), band.end(), std::uint8_t{255}), 0) << "no label under the ball";
        if (i > 0) {
            EXPECT_FALSE(band == bandOf(sheet, i - 1, Size)) << "two balls carry the same label";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, SweepSheet,
    testing::Values(
        // A percentage given in percent and a plain float, the ends in either order.
        SweepCase{"Blinn LW", "Glossiness", "Glossiness", "0%", "100%", 0.0, 1.0, 3, ""},
        SweepCase{"CookTorrance", "IOR", "IOR", "3", "1", 3.0, 1.0, 2, "Glossiness=60%"},
        // A control named by its id, with an edit made first that it needs.
        SweepCase{"Blinn LW Ex", "0x800E", "SquareThreshold", "0", "0.5", 0.0, 0.5, 3, "Type=Square"},
        // Negative values, taken as values rather than as options.
        SweepCase{"HairHilight", "NL Offset", "NL Offset", "-0.5", "0.5", -0.5, 0.5, 3, ""}),
    [](const testing::TestParamInfo<SweepCase> &info) {
        std::string name = std::string(info.param.node) + "_" + info.param.control;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(SweepValues, EndsAsGivenStepsEven) {
    EXPECT_EQ(qelhost::sweepValues(0, 1, 5), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
    EXPECT_EQ(qelhost::sweepValues(1, -1, 3), (std::vector<double>{1, 0, -1}));
    // 0.1 .. 0.7 in three steps: the last is 0.7 itself, not 0.1 + 0.6.
    EXPECT_EQ(qelhost::sweepValues(0.1, 0.7, 3).back(), 0.7);
}

struct Refusal {
    const char *args; // after "sweep", before -o
    const char *says; // in the message
};

TEST(SweepCommand, RefusesBadInputWithAMessageAndNoFile) {
    const Refusal cases[] = {
        {"Marble Glossiness 0 1", "unknown node 'Marble'"},
        {"\"Blinn LW\" Glosiness 0 1", "has no control 'Glosiness' (did you mean 'Glossiness'?)"},
        {"HairHilight Linear 0 1", "2 controls labelled 'Linear': name one, Linear#1 or Linear#2"},
        {"HairHilight Linear#3 0 1", "not 3"},
        {"HairHilight Linear#2 0 1", "'Linear#2' is a switch, not a number"},
        {"\"Blinn LW Ex\" Type 0 1", "'Type' is a choice, not a number"},
        {"Lambert Color 0 1", "'Color' is a colour, not a number"},
        {"Lambert LightFilter 0 1", "'LightFilter' is a text, not a number"},
        {"Shadow LightFilter 0 1", "'LightFilter' is a text, not a number"},
        {"\"Blinn LW\" Glossiness soft 1", "FROM 'soft' is not a number (a percentage: 35% or 0.35)"},
        {"\"Blinn LW\" Glossiness 0 nan", "TO 'nan' is not a number"},
        {"\"Blinn LW\" Glossiness 0 1e999", "TO '1e999' is not a number"},
        {"CookTorrance IOR 1 50%", "TO '50%' is not a number"},
        {"\"Blinn LW\" Glossiness 40% 0.4", "FROM and TO are the same (40%)"},
        {"\"Blinn LW\" Glossiness 0% 150%", "TO 150% is above the hard maximum 100% of 'Glossiness'"},
        {"CookTorrance IOR 0.5 2", "FROM 0.5 is below the hard minimum 1 of 'IOR'"},
        {"\"Blinn LW Ex\" SquareThreshold 0 1", "'SquareThreshold' is unavailable while 'Type' is 0: make it available with --set first"},
        {"\"Blinn LW\" Glossiness 0 1 --steps 1", "--steps must be 2 to 16, not 1"},
        {"\"Blinn LW\" Glossiness 0 1 --steps 17", "--steps must be 2 to 16, not 17"},
        {"\"Blinn LW\" Glossiness 0 1 --size 8", "--size must be 32 to 1024 pixels a ball, not 8"},
        {"\"Blinn LW\" Glossiness 0 1 --set Type=Square", "Type"},
    };
    const qeltest::TempFolder folder("qelhost_sweep");
    for (const Refusal &r : cases) {
        SCOPED_TRACE(r.args);
        const std::string out = folder / "sheet.png";
        const std::string size = std::string(r.args).find("--size") == std::string::npos ? " --size 32" : "";
        const CommandRun run = qelhost(std::string("sweep ") + r.args + size + " -o " + out + Module);
        EXPECT_EQ(run.code, 2) << run.out;
        EXPECT_NE(run.out.find("qelhost sweep: "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(r.says), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(out));
    }
    // An output that is not a PNG is refused before anything is rendered.
    const CommandRun exr = qelhost("sweep \"Blinn LW\" Glossiness 0 1 -o " + (folder / "sheet.exr") + Module);
    EXPECT_EQ(exr.code, 2);
    EXPECT_NE(exr.out.find("name the output .png"), std::string::npos) << exr.out;
    EXPECT_FALSE(fs::exists(folder / "sheet.exr"));
}

} // namespace
