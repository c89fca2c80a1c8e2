// End-to-end: the command lines tolvane refuses before every other check,
// and the values of its number options, read whole.
#include "adts_fixture.h"
#include "program_run.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A folder with an input and outputs from an earlier run, which a refused
// command line must leave as they are.
class TolvaneCommandLine : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = make_scratch_dir();
        write_file(dir + "/a.aac", adts_frames(2, 2));
        write_file(dir + "/a_trim.txt", "earlier");
        write_file(dir + "/a_trim.aac", "earlier");
    }
    void TearDown() override { remove_tree(dir); }

    program_result run(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}) {
        program_result r = run_program(TOLVANE_PATH, args, dir, env);
        r.out = console_text(r.out);
        return r;
    }
};

struct refused_line {
    std::vector<std::string> args;
    std::string out;
    bool complaint;  // getopt's on standard error
};

TEST_F(TolvaneCommandLine, AFaultRefusesTheCommandLineBeforeAnythingIsOpened) {
    const refused_line cases[] = {
        // A letter that is no option: first, in the middle, last, in a group.
        {{"-T", "6", "-i", "a.aac"}, bad_option, true},
        {{"-i", "a.aac", "-A", "-t", "2"}, bad_option, true},
        {{"-i", "a.aac", "-t", "2", "-x"}, bad_option, true},
        {{"-i", "a.aac", "-aX"}, bad_option, true},
        // An option without its argument at the end.
        {{"-i", "a.aac", "-t"}, bad_option, true},
        {{"-a", "-i"}, bad_option, true},
        // Words that are no options: before, between and after the options,
        // behind "--"; a lone "-" and an empty word.
        {{"word", "-i", "a.aac"}, stray_word("word"), false},
        {{"-i", "a.aac", "word", "-t", "2"}, stray_word("word"), false},
        {{"-i", "a.aac", "-t", "2", "word"}, stray_word("word"), false},
        {{"-i", "a.aac", "one", "two"}, stray_word("one"), false},
        {{"-i", "a.aac", "--", "-t", "2"}, stray_word("-t"), false},
        {{"-i", "a.aac", "before", "--", "after"}, stray_word("before"), false},
        {{"-i", "a.aac", "-"}, stray_word("-"), false},
        {{"-i", "a.aac", ""}, stray_word(""), false},
        // A letter with an accent is no option, not even the letter without it
        // (-e takes an argument: "x" would be read as one).
        {{"-é", "x", "-i", "a.aac"}, bad_option, true},
        // The IME's full-width hyphen makes no option.
        {{"－t", "6", "-i", "a.aac"}, stray_word("－t"), false},
        {{"-i", "a.aac", "－a"}, stray_word("－a"), false},
        // The first fault as getopt meets them, then the first word that is
        // no option, then the checks that were there.
        {{"-t", "x", "-T", "-i", "a.aac"}, not_a_number('t', "x"), true},
        {{"-T", "-t", "x", "-i", "a.aac"}, bad_option, true},
        {{"word", "-t", "x", "-i", "a.aac"}, not_a_number('t', "x"), false},
        {{"-t", "x", "-t", "2", "-i", "a.aac"}, not_a_number('t', "x"), false},
        {{"word"}, stray_word("word"), false},
        {{"-t", "9", "-i", "a.aac", "word"}, stray_word("word"), false},
        {{"-f", "txt", "-i", "a.aac", "-t"}, bad_option, true},
        // A "-h" taken as a value, or behind "--", is no help.
        {{"-t", "-h", "-i", "a.aac"}, not_a_number('t', "-h"), false},
        {{"-i", "a.aac", "--", "-h"}, stray_word("-h"), false},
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

// The help is printed the moment -h is read, whatever the faults around it.
TEST_F(TolvaneCommandLine, TheHelpWinsOverEveryFault) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"-T", "6", "-h"}, {"-h", "-T"}, {"word", "-h"}, {"-t", "x", "-h"}, {"－t", "-h"}, {"-i", "a.aac", "-h", "-t"},
    };
    for (const auto &args : command_lines) {
        const program_result r = run(args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, help_text) << ::testing::PrintToString(args);
    }
}

// Under POSIXLY_CORRECT the options end at the first word that is no option,
// and every word from there on is none.
TEST_F(TolvaneCommandLine, UnderPosixlyCorrectTheFirstWordEndsTheOptions) {
    const program_result r = run({"-i", "a.aac", "word", "-t", "2"}, {"LC_ALL=C.UTF-8", "POSIXLY_CORRECT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stray_word("word"));
}

// What looks like a fault and is none: "-i --" names the file "--", a
// "--" with nothing behind it ends the options, letters may be grouped and
// an argument may stand in its letter's word.
TEST_F(TolvaneCommandLine, WhatIsNoFault) {
    program_result r = run({"-i", "--"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("--", "--", false) + cannot_open);
    const std::string runs = "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n";
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-i", "a.aac", "-t", "2", "-o", "b", "--"}, {"-ri", "a.aac", "-t2", "-ob"}}) {
        r = run(args);
        EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, job("a.aac", "b", false) + runs) << ::testing::PrintToString(args);
    }
}

// Each value as -t and as -p: a number is an ASCII sign and digits in base
// 0, full-width digits read as digits, nothing else; then the range.
struct number_value {
    std::string text;
    std::optional<int> value;  // none: no number
};
const number_value number_values[] = {
    {"0.5", {}},   {"500ms", {}}, {"", {}},    {"6ch", {}}, {" 6", {}}, {"6 ", {}},  {"0x10", 16},
    {"010", 8},    {"-0", 0},     {"+5", 5},   {"６", 6},   {"２", 2},  {"－５", {}}, {"-５", -5},
    {"0x1FFE", 8190},
};

TEST_F(TolvaneCommandLine, NumberOptionsTakeWholeNumbersOnly) {
    for (const number_value &v : number_values) {
        // -t on a stream of two stereo frames.
        program_result r = run({"-i", "a.aac", "-o", "out", "-t", v.text});
        std::string out;
        int status = 1;
        if (!v.value) {
            out = not_a_number('t', v.text);
        } else if (*v.value < -1 || *v.value > 8) {
            out = bad_target;
        } else if (*v.value == 2) {
            out = job("a.aac", "out", false) + "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n";
            status = 0;
        } else {
            const std::string n = std::to_string(*v.value);
            out = job("a.aac", "out", false) + n + "chを抽出します。\n" + target_absent(*v.value);
            status = 3;
        }
        EXPECT_EQ(r.status, status) << "-t " << v.text;
        EXPECT_EQ(r.out, out) << "-t " << v.text;

        // -p on an input that is not there.
        r = run({"-i", "missing.ts", "-p", v.text});
        status = 1;
        if (!v.value) {
            out = not_a_number('p', v.text);
        } else if (*v.value < 0x10 || *v.value > 0x1FFE) {
            out = "TSから読む音声のPID(-p)は0x0010～0x1FFEで指定してください。\n";
        } else {
            out = job("missing.ts", "missing", false) + cannot_open;
            status = 2;
        }
        EXPECT_EQ(r.status, status) << "-p " << v.text;
        EXPECT_EQ(r.out, out) << "-p " << v.text;
    }
}

}  // namespace
