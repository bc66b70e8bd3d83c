// The rough edges an artist meets on the command line: options that behave
// alike in every command, messages in the file's own terms, labels two
// controls share, states of another node and colours as the panel shows them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

using qeltest::CommandRun;
using qeltest::Module;
using qeltest::qelhost;
using qeltest::TempFolder;

// A plain search, so brackets, question marks and dots in the expected messages stand for
// themselves.
bool has(const CommandRun &r, const std::string &text) { return r.out.find(text) != std::string::npos; }

TEST(AlikeOptions, CommonOptionsComeBeforeTheCommandToo) {
    // eval without a light warns; -q keeps the warning back wherever it stands.
    for (const std::string &line : {"-q eval Lambert" + Module, "eval -q Lambert" + Module, "--quiet eval Lambert" + Module}) {
        const CommandRun r = qelhost(line);
        EXPECT_EQ(r.code, 0) << line << "\n" << r.out;
        // The whole output is compared, so a warning let through would fail this. Without a light
        // the colour is black, hence the zeros.
        EXPECT_EQ(r.out, "0 0 0\n") << line;
    }
    // An unknown command after the common options is still named as such.
    const CommandRun typo = qelhost("-q evl Lambert" + Module);
    EXPECT_EQ(typo.code, 2);
    EXPECT_TRUE(has(typo, "qelhost: unknown command 'evl' (did you mean 'eval'?)")) << typo.out;
}

TEST(AlikeOptions, AnUnknownOptionIsAnsweredWithTheNearestOfTheCommand) {
    // Each slip is looked up among the options of the command it was given to. The messages are
    // matched in part, so what comes before them is left open.
    const struct {
        std::string args, said;
    } cases[] = {
        {"bench Lambert --sampels 10" + Module, "unknown option '--sampels' (did you mean '--samples'?)"},
        {"eval Lambert --lihgt 0,0,1" + Module, "unknown option '--lihgt' (did you mean '--light'?)"},
        {"panel Lambert --modeller" + Module, "unknown option '--modeller' (did you mean '--modeler'?)"},
        {"state Lambert --jsno" + Module, "unknown option '--jsno' (did you mean '--json'?)"},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args;
        EXPECT_TRUE(has(r, c.said)) << c.args << "\n" << r.out;
    }
    // A plain return and not a skip, because the cases above have already run and should count as
    // passed.
    if (!QEL_RENDERING) return;
    // No x.scene is made, so the option has to be refused before the scene is opened. --sp is also
    // not taken as short for --spp, though it is the start of it.
    const CommandRun spp = qelhost("render x.scene --sp 2 -o x.png" + Module);
    EXPECT_TRUE(has(spp, "unknown option '--sp' (did you mean '--spp'?)")) << spp.out;
}

TEST(AlikeOptions, HelpAsAWordPrintsWhatHelpAsAnOptionPrints) {
    EXPECT_EQ(qelhost("help").out, qelhost("--help").out);
    for (const char *command : {"eval", "state", "validate"}) {
        // The two outputs are compared with each other and not with a fixed text, so the help can
        // be reworded without a change here.
        const CommandRun word = qelhost(std::string("help ") + command), option = qelhost(std::string(command) + " --help");
        EXPECT_EQ(word.code, 0) << command;
        EXPECT_EQ(word.out, option.out) << command;
        // validate is given its module as a plain argument in these tests, so its help need not
        // mention --module.
        EXPECT_TRUE(has(word, "--module") || std::string(command) == "validate") << word.out;
    }
    const CommandRun unknown = qelhost("help evl");
    EXPECT_EQ(unknown.code, 2);
    EXPECT_TRUE(has(unknown, "qelhost help: no command 'evl' (did you mean 'eval'?)")) << unknown.out;
}

TEST(AlikeOptions, RenderAndPreviewTakeTheSameSizes) {
    if (!QEL_RENDERING) GTEST_SKIP() << "preview and render are of the rendering half";
    const TempFolder dir;
    const std::string out = dir / "p.png";
    // An empty text means that only the exit code is checked. A single number and a square pair
    // are both accepted, while 24x16 is a proper size that preview alone has a reason to refuse.
    const struct {
        std::string size;
        int code;
        std::string said;
    } cases[] = {
        {"24", 0, ""},
        {"24x24", 0, ""},
        {"24x16", 2, "a preview is square; give N or NxN (e.g. 24)"},
        {"big", 2, "is not WIDTHxHEIGHT (e.g. 800x600) or N (for NxN)"},
        {"0", 2, "width and height must be at least 1"},
    };
    for (const auto &c : cases) {
        // One sample a pixel keeps the sizes that do render quick; the image itself is not looked
        // at.
        const CommandRun r = qelhost("preview Lambert --spp 1 --size " + c.size + " -o " + out + Module);
        EXPECT_EQ(r.code, c.code) << c.size << "\n" << r.out;
        if (!c.said.empty()) {
            EXPECT_TRUE(has(r, c.said)) << c.size << "\n" << r.out;
        }
    }
    // --help says which square one number means.
    for (const char *command : {"preview", "render"})
        EXPECT_TRUE(has(qelhost(std::string(command) + " --help"), "or N for the square NxN")) << command;
}

TEST(FileTerms, ACaseFileFaultIsSaidAtItsLineAndColumn) {
    const TempFolder dir;
    const std::string file = dir / "cases.jsonl";
    // The first line is good and the other two are bad, and both faults are expected from one run,
    // so reading has to go on after a bad line. The third starts with a byte-order mark of three
    // bytes.
    std::ofstream(file, std::ios::binary) << "{\"node\":\"Lambert\",\"lights\":[{\"dir\":[0,0,1]}]}\n"
                                             "{\"node\":\"Lambert\",\"set\":{\"Diffuse\":1,},\"lights\":[]}\n"
                                             "\xEF\xBB\xBF{\"node\":\"Lambert\",}\n";
    const CommandRun r = qelhost("eval --cases " + file + Module);
    EXPECT_EQ(r.code, 2);
    // The comma before '}' is byte 37 of line 2, which the reader stops after.
    EXPECT_TRUE(has(r, file + ":2:38: bad JSON: syntax error while parsing object key - unexpected '}'")) << r.out;
    EXPECT_FALSE(has(r, "json.exception")) << r.out;
    EXPECT_FALSE(has(r, "at line 1")) << r.out;
    // A byte-order mark counts in the columns as the bytes it is, before
    // the first line as before any other.
    EXPECT_TRUE(has(r, file + ":3:22: bad JSON")) << r.out;
    // Opening the file again empties it, so this line is now the first. The column must still be
    // 22, which shows that the mark is not dropped at the start of a file.
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF{\"node\":\"Lambert\",}\n";
    const CommandRun first = qelhost("eval --cases " + file + Module);
    EXPECT_TRUE(has(first, file + ":1:22: bad JSON")) << first.out;
}

TEST(FileTerms, AnImageGivenForASceneOrAStateIsNamedAsAnImage) {
    const TempFolder dir;
    // The lengths are written out where the bytes contain zeros, because a string made from the
    // literal alone would end at the first one. The contents are only the start of each format, so
    // the answer has to come without decoding a picture.
    const struct {
        std::string name, bytes, kind;
    } images[] = {
        {"gallery.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "a PNG image"},
        {"render.exr", std::string("\x76\x2f\x31\x01\x02\0\0\0channels", 16), "an EXR image"},
        {"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), "a JPEG image"},
        {"anim.gif", "GIF89a\x01\0\x01\0", "a GIF image"},
    };
    for (const auto &image : images) {
        const std::string file = dir / image.name;
        std::ofstream(file, std::ios::binary) << image.bytes;
        const CommandRun convert = qelhost("convert " + file + " -o " + (dir / "out.txt") + Module);
        EXPECT_EQ(convert.code, 2) << image.name;
        EXPECT_TRUE(has(convert, file + ": this is " + image.kind + ", not a scene")) << convert.out;
        // The same file is named in the terms of what was asked for: not a scene for convert and
        // render, not a saved state here.
        const CommandRun state = qelhost("state Lambert --load " + file + Module);
        EXPECT_EQ(state.code, 2) << image.name;
        EXPECT_TRUE(has(state, file + ": this is " + image.kind + ", not a saved state")) << state.out;
        if (QEL_RENDERING) {
            const CommandRun render = qelhost("render " + file + " -o " + (dir / "out.png") + Module);
            EXPECT_TRUE(has(render, "qelhost render: " + file + ": this is " + image.kind + ", not a scene"))
                << render.out;
        }
    }
    // Checked once after all the images, since every convert was given this same output name.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "out.txt"));
}

TEST(SharedLabels, ALabelTwoControlsShareIsRefusedWithTheWaysToSayWhich) {
    const CommandRun r = qelhost("eval HairHilight --set Linear=on --light 0,0,1" + Module);
    EXPECT_EQ(r.code, 2) << r.out;
    // The message must give the number of controls and both ways out, by position and by id, so
    // that the command can be corrected from the message alone.
    EXPECT_TRUE(has(r, "'Linear' is the label of 2 controls on this panel")) << r.out;
    EXPECT_TRUE(has(r, "Linear#1 or Linear#2 (by position)")) << r.out;
    EXPECT_TRUE(has(r, " (by control id")) << r.out;
    // Each way named is taken, and they are two different switches.
    const std::string light = " --light 0.6,0,0.8" + Module;
    // Positions count from 1, as in the panel's JSON. Only acceptance is checked here, not the
    // colours.
    const CommandRun first = qelhost("eval HairHilight --set Linear#1=on" + light);
    const CommandRun second = qelhost("eval HairHilight --set \"Use NV=on\" --set Linear#2=on" + light);
    EXPECT_EQ(first.code, 0) << first.out;
    EXPECT_EQ(second.code, 0) << second.out;
    // The same in a case file, and in every command that takes --set.
    const CommandRun cases =
        qelhost("eval --cases -" + Module, "{\"node\":\"HairHilight\",\"set\":{\"Linear\":1},\"lights\":[{\"dir\":[0,0,1]}]}\n");
    // A case read from standard input has no file name, so <stdin> takes its place before the line
    // number.
    EXPECT_TRUE(has(cases, "<stdin>:1: 'Linear' is the label of 2 controls")) << cases.out;
    // One label is tried in each command, so that none of them quietly picks the first of the two
    // controls.
    for (const std::string line : {"panel HairHilight --set Linear=1", "state HairHilight --set Linear=1",
                                    "bench HairHilight --samples 10 --set Linear=1"}) {
        const CommandRun other = qelhost(line + Module);
        EXPECT_EQ(other.code, 2) << line;
        EXPECT_TRUE(has(other, "Linear#2")) << line << "\n" << other.out;
    }
}

TEST(ForeignStates, AStateOfAnotherNodeIsRefusedNamingBoth) {
    const TempFolder dir;
    // Both forms are saved with an option but loaded without one, so the loader has to tell them
    // apart from the file. The second round writes over the files of the first.
    for (const std::string form : {"", " --format binary"}) {
        const std::string ct = dir / "ct.state", lambert = dir / "lambert.state";
        ASSERT_EQ(qelhost("state CookTorrance -o " + ct + form + Module).code, 0);
        ASSERT_EQ(qelhost("state Lambert -o " + lambert + form + Module).code, 0);
        // Blocks Lambert never saves.
        const CommandRun r = qelhost("state Lambert --load " + ct + Module);
        // The message names the node the state belongs to as well as the one it was offered to,
        // and then says where it can be loaded.
        EXPECT_EQ(r.code, 2) << form << "\n" << r.out;
        EXPECT_TRUE(has(r, ct + ": this is a state of CookTorrance, not of Lambert (it holds ")) << r.out;
        EXPECT_TRUE(has(r, "load it into CookTorrance instead")) << r.out;
        // Fewer blocks than the node saves may be its own (saved with an
        // input connected, or written by hand): OrenNayar saves one more.
        EXPECT_EQ(qelhost("state OrenNayar --load " + lambert + Module).code, 0) << form;
        // An OrenNayar state in a Lambert: the one block too many is named.
        ASSERT_EQ(qelhost("state OrenNayar -o " + (dir / "oren.state") + form + Module).code, 0);
        // The block named is the one OrenNayar has beyond Lambert's. Its id is spelled as the file
        // holds it, so the expected text changes with the form: Rugh in the text form, RUGH in the
        // binary one.
        const CommandRun oren = qelhost("state Lambert --load " + (dir / "oren.state") + Module);
        EXPECT_EQ(oren.code, 2) << oren.out;
        EXPECT_TRUE(has(oren, "this is a state of OrenNayar, not of Lambert (it holds " +
                                  std::string(form.empty() ? "Rugh" : "RUGH") + ", which Lambert never saves)"))
            << oren.out;
        // A node's own state loads as before.
        EXPECT_EQ(qelhost("state CookTorrance --load " + ct + Module).code, 0) << form;
        EXPECT_EQ(qelhost("state Lambert --load " + lambert + Module).code, 0) << form;
    }
}

TEST(PanelColours, WholeNumbersAboveOneAreReadAsThePanelShowsColours) {
    const std::string lit = " --light 0,0,1" + Module;
    // 128 / 255 is 0.50196078431372548, so this is the colour that 255,128,0 must come out as, and
    // its output is the yardstick for the cases below.
    const CommandRun asValue = qelhost("eval Lambert --set Color=1,0.50196078431372548,0" + lit);
    ASSERT_EQ(asValue.code, 0) << asValue.out;
    // The 0-255 reading needs whole numbers throughout and one of them above 1. So 1,1,1 stays
    // white, 2.0,0,0 is taken as written because of its point, and a single 0.0 is enough to turn
    // the reading off for all three. An empty sameAs leaves the colour unchecked.
    const struct {
        std::string value;
        std::string sameAs; // the colour line of this value written as 0 to 1
        bool note;
    } cases[] = {
        {"255,128,0", asValue.out, true},
        {"255,128,0.0", "", false}, // one component with a point: the values themselves
        {"2.0,0,0", "2 0 0\n", false},
        {"1,1,1", "1 1 1\n", false},
        {"1,0,0", "1 0 0\n", false},
        {"50%,50%,0", "0.5 0.5 0\n", false},
    };
    for (const auto &c : cases) {
        const CommandRun r = qelhost("eval Lambert --set Color=" + c.value + lit);
        EXPECT_EQ(r.code, 0) << c.value << "\n" << r.out;
        // Comparing with the flag checks both ways: the note must be there for the first case and
        // absent from all the others.
        EXPECT_EQ(has(r, "warning: Color=" + c.value + ": read as 0-255"), c.note) << c.value << "\n" << r.out;
        if (c.note) {
            EXPECT_TRUE(has(r, "write a decimal point, e.g. 2.0, for a value beyond 1")) << r.out;
        }
        if (!c.sameAs.empty()) {
            // Only the end is compared, because the note may stand before the colour line in the
            // same output.
            EXPECT_TRUE(r.out.ends_with(c.sameAs)) << c.value << "\n" << r.out;
        }
    }
    // -q keeps the note back, not the reading.
    EXPECT_EQ(qelhost("-q eval Lambert --set Color=255,128,0" + lit).out, asValue.out);
    // A case file reads [255,128,0] and [2.0,0,0] the same way.
    const CommandRun file = qelhost("-q eval --cases -" + Module,
                                     "{\"node\":\"Lambert\",\"set\":{\"Color\":[255,128,0]},\"lights\":[{\"dir\":[0,0,1]}]}\n"
                                     "{\"node\":\"Lambert\",\"set\":{\"Color\":[2.0,0,0]},\"lights\":[{\"dir\":[0,0,1]}]}\n");
    EXPECT_EQ(file.code, 0) << file.out;
    // One line for each case in the order of the file, and nothing else, so -q must silence the
    // note for case files too.
    EXPECT_EQ(file.out, asValue.out + "2 0 0\n");
}

TEST(NodeNames, ExploreAnswersANameThatIsNearlyRight) {
    if (!QEL_RENDERING) GTEST_SKIP() << "explore is of the rendering half";
    // Refused before any port is taken.
    const CommandRun r = qelhost("explore \"Blin LW\" --port 0" + Module);
    EXPECT_EQ(r.code, 2) << r.out;
    // The text ends before the closing bracket, so further suggestions after the first would not
    // matter.
    EXPECT_TRUE(has(r, "qelhost explore: no node 'Blin LW' in the module (did you mean 'Blinn LW'")) << r.out;
    EXPECT_FALSE(has(r, "serving")) << r.out;
}

} // namespace
