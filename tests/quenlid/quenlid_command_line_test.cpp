// End-to-end: the command lines quenlid refuses before every other check,
// and the values of its number options, read whole.
#include "program_run.h"
#include "quenlid_lines.h"
#include "wave_fixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A folder with an input and the chapter file of an earlier run, which a
// refused command line must leave as they are.
class QuenlidCommandLine : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = make_scratch_dir();
        write_file(dir + "/a.wav", riff_wave(pcm_fmt_chunk(48000) + chunk("data", loud_frames(24000) +
                                                                                  silent_frames(14400) +
                                                                                  loud_frames(9600))));
        write_file(dir + "/a_chapter.txt", "earlier");
    }
    void TearDown() override { remove_tree(dir); }

    program_result run(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}) {
        program_result r = run_program(QUENLID_PATH, args, dir, env);
        r.out = console_text(r.out);
        return r;
    }
};

struct refused_line {
    std::vector<std::string> args;
    std::string out;
    bool complaint;  // getopt's on standard error
};

TEST_F(QuenlidCommandLine, AFaultRefusesTheCommandLineBeforeAnythingIsOpened) {
    const refused_line cases[] = {
        // A letter that is no option: first, in the middle, last, in a group.
        {{"-M", "900", "-i", "a.wav"}, bad_option, true},
        {{"-i", "a.wav", "-S", "-m", "100"}, bad_option, true},
        {{"-i", "a.wav", "-m", "100", "-x"}, bad_option, true},
        {{"-i", "a.wav", "-s1x"}, not_a_number('s', "1x"), false},  // its value, in its word
        // An option without its argument at the end.
        {{"-i", "a.wav", "-d"}, bad_option, true},
        {{"-m", "100", "-i"}, bad_option, true},
        // Words that are no options: before, between and after the options,
        // behind "--"; a lone "-" and an empty word.
        {{"word", "-i", "a.wav"}, stray_word("word"), false},
        {{"-i", "a.wav", "word", "-m", "100"}, stray_word("word"), false},
        {{"-i", "a.wav", "-m", "100", "word"}, stray_word("word"), false},
        {{"-i", "a.wav", "one", "two"}, stray_word("one"), false},
        {{"-i", "a.wav", "--", "-m", "100"}, stray_word("-m"), false},
        {{"-i", "a.wav", "before", "--", "after"}, stray_word("before"), false},
        {{"-i", "a.wav", "-"}, stray_word("-"), false},
        {{"-i", "a.wav", ""}, stray_word(""), false},
        // A letter with an accent is no option, not even the letter without it
        // (-d takes an argument: "x" would be read as one).
        {{"-ď", "x", "-i", "a.wav"}, bad_option, true},
        // The IME's full-width hyphen makes no option.
        {{"－m", "500", "-i", "a.wav"}, stray_word("－m"), false},
        // The first fault as getopt meets them, then the first word that is
        // no option, then the checks that were there.
        {{"-m", "0.5", "-M", "-i", "a.wav"}, not_a_number('m', "0.5"), true},
        {{"-M", "-m", "0.5", "-i", "a.wav"}, bad_option, true},
        {{"word", "-p", "x", "-i", "a.wav"}, not_a_number('p', "x"), false},
        {{"-s", "x", "-s", "2", "-i", "a.wav"}, not_a_number('s', "x"), false},
        {{"-s", "2", "-s", "x", "-i", "a.wav"}, not_a_number('s', "x"), false},
        {{"word"}, stray_word("word"), false},
        {{"-p", "9", "-i", "a.wav", "word"}, stray_word("word"), false},
        {{"-f", "txt", "-i", "-", "x"}, stray_word("x"), false},
        // A "-h" taken as a value, or behind "--", is no help.
        {{"-d", "-h", "-i", "a.wav"}, not_a_number('d', "-h"), false},
        {{"-i", "a.wav", "--", "-h"}, stray_word("-h"), false},
    };
    const std::string before = folder_state(dir);
    for (const refused_line &c : cases) {
        const program_result r = run(c.args);
        const std::string where = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << where;
        EXPECT_EQ(r.out, c.out) << where;
        EXPECT_EQ(r.err != "", c.complaint) << where << r.err;
        EXPECT_EQ(folder_state(dir), before) << where;
    }
}

// What looks like a fault and is none: "-i --" names the file "--", a
// "--" with nothing behind it ends the options, an argument may stand in
// its letter's word.
TEST_F(QuenlidCommandLine, WhatIsNoFault) {
    program_result r = run({"-i", "--"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job_lines("--", "--_chapter.txt") + cannot_open);
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"-i", "a.wav", "-o", "b.txt", "--"}, {"-ia.wav", "-ob.txt", "-p0"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, job_lines("a.wav", "b.txt") + "00:00:00.500  0.300秒\n") << ::testing::PrintToString(args);
    }
}

// Each value as -s, -m, -p and -d: a number is an ASCII sign and digits in
// base 0, full-width digits read as digits, nothing else; then the range
// where there is one (-p).
struct number_value {
    std::string text;
    std::optional<int> value;  // none: no number
};
const number_value number_values[] = {
    {"0.5", {}}, {"500ms", {}}, {"", {}},  {"6ch", {}}, {" 6", {}},   {"6 ", {}},  {"0x10", 16},
    {"010", 8},  {"-0", 0},     {"+5", 5}, {"６", 6},   {"２", 2},    {"－５", {}}, {"-５", -5},
    {"-0x1F4", -500},
};

TEST_F(QuenlidCommandLine, NumberOptionsTakeWholeNumbersOnly) {
    const std::string job = job_lines("missing.wav", "missing_chapter.txt");
    for (const number_value &v : number_values) {
        for (const char letter : {'s', 'm', 'p', 'd'}) {
            const program_result r = run({"-i", "missing.wav", std::string("-") + letter, v.text});
            std::string out;
            int status = 2;
            if (!v.value) {
                out = not_a_number(letter, v.text);
                status = 1;
            } else if (letter == 's') {
                out = job + (*v.value != 0 ? "無音範囲:" + std::to_string(*v.value) + "\n" : "") + cannot_open;
            } else if (letter == 'm') {
                out = job + "無音時間が" + std::to_string(*v.value) + "ms以上で区切ります。\n" + cannot_open;
            } else if (letter == 'p') {
                out = *v.value >= 0 && *v.value <= 2 ? job + cannot_open : bad_position;
                status = out == bad_position ? 1 : 2;
            } else {
                out = job + delay_line(*v.value) + cannot_open;
            }
            const std::string where = std::string("-") + letter + " " + v.text;
            EXPECT_EQ(r.status, status) << where;
            EXPECT_EQ(r.out, out) << where;
        }
    }
    // The value that -p takes reaches the scan: the middle of the silence.
    const program_result r = run({"-i", "a.wav", "-o", "b.txt", "-p", "＋１"});
    EXPECT_EQ(r.out, not_a_number('p', "＋１"));
    EXPECT_EQ(run({"-i", "a.wav", "-o", "b.txt", "-p", "+１"}).out,
              job_lines("a.wav", "b.txt") + "00:00:00.650  0.300秒\n");
}

}  // namespace
