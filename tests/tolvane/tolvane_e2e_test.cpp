// End-to-end tests: run the built tolvane on generated ADTS streams and compare
// the console bytes, the exit status and the output files.
#include "adts_fixture.h"
#include "program_run.h"
#include "tolvane_lines.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <filesystem>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

namespace {


class Tolvane : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir); }

    // The console as UTF-8 text, whatever the platform writes (console_text).
    program_result run(const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {"LC_ALL=C.UTF-8"}) {
        program_result r = run_program(TOLVANE_PATH, args, dir, env);
        r.out = console_text(r.out);
        return r;
    }
    void input(const std::string &name, const std::string &bytes) {
        write_file(dir + "/" + name, bytes);
    }
    // A trim text (".txt") as UTF-8 text; the AAC output as its bytes.
    std::string output(const std::string &name) {
        const std::string bytes = read_file(dir + "/" + name);
        const bool text = name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0;
        return text ? console_text(bytes) : bytes;
    }
    bool exists(const std::string &name) { return file_exists(dir + "/" + name); }
};

// ---- command line ------------------------------------------------------------

TEST_F(Tolvane, HelpEndsTheRunWithStatusOne) {
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"-t", "9", "-h"}, {"-i", "x.aac", "-h", "-t", "99"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, help_text);
    }
}

// "/?" is the Windows habit for help; on Linux it is a word that is no
// option, like any other.
TEST_F(Tolvane, SlashQuestionMarkIsHelpOnWindowsOnly) {
#ifdef _WIN32
    const std::string expected = help_text;
#else
    const std::string expected = stray_word("/?");
#endif
    for (const auto &args : std::vector<std::vector<std::string>>{{"/?"}, {"-t", "2", "/?"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, expected);
    }
    input("a.aac", adts_frames(2, 2));
    // Only the whole word: "/?x" is a word that is no option, and an argument "/?" is no help.
    program_result r = run({"-i", "a.aac", "-t", "2", "/?x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stray_word("/?x"));
    EXPECT_EQ(run({"-i", "/?", "-t", "2"}).out.substr(0, 17), "in  aacfile  = /?");
}

// Of the checks that follow the command line's own, the first.
TEST_F(Tolvane, MissingInputIsReportedFirst) {
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"-t", "9"}, {"-i", ""}}) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, no_input);
    }
    // An -i without its argument is a fault of the command line; getopt's
    // own complaint about it goes to stderr.
    for (const auto &args : std::vector<std::vector<std::string>>{{"-i"}, {"-a", "-i"}}) {
        program_result r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, bad_option);
        EXPECT_NE(r.err, "");
    }
}

TEST_F(Tolvane, TargetRangeIsMinusOneToEight) {
    const std::string accepted = job("missing.aac", "missing", false) + cannot_open;
    const struct {
        const char *arg;
        std::string out;
    } cases[] = {{"9", bad_target},   {"-2", bad_target}, {"4294967298", bad_target},
                 {"-4294967295", bad_target}, {"2147483647", bad_target}, {"-1", accepted},
                 {"0", accepted}, {"8", accepted}, {"0x8", accepted}, {"010", accepted},
                 {"abc", not_a_number('t', "abc")}, {"7xyz", not_a_number('t', "7xyz")}};
    for (const auto &c : cases) {
        program_result r = run({"-i", "missing.aac", "-t", c.arg});
        EXPECT_EQ(r.status, c.out == accepted ? 2 : 1) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
    }
}

TEST_F(Tolvane, OptionArgumentMayStartWithDash) {
    program_result r = run({"-i", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("-a", "-a", false) + cannot_open);
    EXPECT_FALSE(exists("-a_trim.txt"));
}

TEST_F(Tolvane, UnknownOptionsAndStrayWordsAreRefused) {
    program_result r = run({"-x", "word", "-i", "missing.aac", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, bad_option);
    EXPECT_NE(r.err, "");
    r = run({"word", "-i", "missing.aac", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stray_word("word"));
    EXPECT_EQ(r.err, "");
}

TEST_F(Tolvane, DelayIsReadFromTheInputName) {
    const struct {
        const char *name;
        const char *lines;  // printed before the job lines
    } cases[] = {
        {"x DELAY-120MS.aac", "delay test\nDELAY = -120ms\n"},
        {"delay 120ms.aac", "delay test\nDELAY = 120ms\n"},
        {"Delay+30ms.aac", "delay test\nDELAY = 30ms\n"},
        {"dElAy 7Ms.aac", "delay test\nDELAY = 7ms\n"},
        {"delay0ms.aac", "delay test\nDELAY = 0ms\n"},
        {"delayms.aac", "delay test\n"},  // no digit: no number
        {"delay_120ms.aac", "delay test\n"},
        {"delay100 200ms.aac", "delay test\n"},
        {"delay 100 ms.aac", "delay test\n"},
        {"delay120.aac", ""},  // "DELAY" without "ms"
        {"rec DELAY -356.aac", ""},
        {"ms delay 5.aac", ""},
        // Of two delays the last counts; a "delay" that no number and "ms" follow is none.
        {"delay100ms_delay200ms.aac", "delay test\nDELAY = 200ms\n"},
        {"delay 10ms delay 20 ms.aac", "delay test\nDELAY = 10ms\n"},
        {"delay 10ms delay.aac", "delay test\nDELAY = 10ms\n"},
        {"Delay Show 第1話 delay test DELAY -356ms.aac", "delay test\nDELAY = -356ms\n"},
        // Only the file's own name counts, not its folders.
        {"delay/rec 100ms.aac", ""},
        {"delay 100ms/rec.aac", ""},
        {"delayed/rec DELAY -356ms.aac", "delay test\nDELAY = -356ms\n"},
        {"DELAY 5ms/rec delay 7ms.aac", "delay test\nDELAY = 7ms\n"},
#ifdef _WIN32
        {"delay 100ms\\rec.aac", ""},
#else
        {"delay 100ms\\rec.aac", "delay test\nDELAY = 100ms\n"},  // '\\' is no folder on Linux
#endif
        {"delay99999999999ms.aac", "delay test\nDELAY = 2147483647ms\n"},
        {"delay-99999999999ms.aac", "delay test\nDELAY = -2147483648ms\n"},
        {"ＤＥＬＡＹ10ms.aac", ""},  // full-width letters are not lower-cased
    };
    for (const auto &c : cases) {
        std::string name = c.name;
        std::string base = name.substr(0, name.rfind('.'));
        program_result r = run({"-i", name});
        EXPECT_EQ(r.out, c.lines + job(name, base, false) + cannot_open) << name;
    }
}

TEST_F(Tolvane, LongNamesAreCut) {
    std::string name(1500, 'n');
    program_result r = run({"-i", name, "-a"});
    std::string kept(1023, 'n'), base(1014, 'n');
    EXPECT_EQ(r.out, job(kept, base, true) + cannot_open);
}

TEST_F(Tolvane, ConsoleIsUtf8UnderTheCLocale) {
#ifdef _WIN32
    GTEST_SKIP() << "the C locale and its coercion are Linux only";
#else
    for (const char *locale : {"LC_ALL=C", "LC_ALL=POSIX", "LC_ALL=C.UTF-8", "LANG=C"}) {
        program_result r = run({}, {locale});
        EXPECT_EQ(r.out, no_input) << locale;
    }
#endif
}

#ifndef _WIN32
// The environment of a locale whose decimal point is a comma: de_DE.UTF-8 as
// installed, or else made with localedef in `dir` and found through LOCPATH.
// Empty when neither works, with the reason in *why.
std::vector<std::string> decimal_comma_locale(const std::string &dir, std::string *why) {
    const std::string locale = program_on_path("locale");
    if (locale.empty()) {
        *why = "the locale program is not on PATH";
        return {};
    }
    auto decimal_comma = [&](const std::vector<std::string> &env) {
        return run_program(locale, {"-k", "decimal_point"}, dir, env).out == "decimal_point=\",\"\n";
    };
    std::vector<std::string> env = {"LC_ALL=de_DE.UTF-8"};
    if (decimal_comma(env)) return env;
    const std::string localedef = program_on_path("localedef");
    if (localedef.empty()) {
        *why = "de_DE.UTF-8 is not installed and localedef is not on PATH";
        return {};
    }
    std::filesystem::create_directory(dir + "/locales");
    run_program(localedef, {"-i", "de_DE", "-f", "UTF-8", dir + "/locales/de_DE.UTF-8"}, dir);
    env.push_back("LOCPATH=" + dir + "/locales");
    if (decimal_comma(env)) return env;
    *why = "localedef could not make de_DE.UTF-8 (no de_DE source in /usr/share/i18n?)";
    return {};
}
#endif

// Numbers are data: a locale with a decimal comma changes no byte of the
// console or of the trim text.
TEST_F(Tolvane, DecimalCommaLocaleChangesNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "makes a Linux locale with localedef";
#else
    std::string why;
    const std::vector<std::string> comma = decimal_comma_locale(dir, &why);
    if (comma.empty()) GTEST_SKIP() << why;
    const std::string name = "rec delay-100ms.aac";
    input(name, adts_frames(100, 2) + adts_frames(50, 6) + adts_frames(200, 2, 4) +
                    adts_frames(10, 6) + "\xFF\xF1");
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"-a"}, {"-t", "2", "-r"}, {"-s", "+1.5", "-e", "+0,5"}}) {
        std::vector<std::string> args = {"-i", name, "-o", "c"};
        args.insert(args.end(), options.begin(), options.end());
        const program_result plain = run(args);
        const std::string plain_trim = output("c_trim.txt");
        const program_result de = run(args, comma);
        EXPECT_EQ(de.status, plain.status) << options[0];
        EXPECT_EQ(de.out, plain.out) << options[0];
        EXPECT_EQ(output("c_trim.txt"), plain_trim) << options[0];
        EXPECT_NE(plain_trim, "") << options[0];
    }
#endif
}

// ---- survey ------------------------------------------------------------------

const std::string worked_stream = adts_frames(100, 2) + adts_frames(50, 6) +
                                  adts_frames(200, 2) + adts_frames(10, 6);
const std::string worked_survey =
    "00:00:00.000 2ch\n00:00:02.133 6ch\n00:00:03.200 2ch\n00:00:07.466 6ch\n"
    "走査結果 : 2ch=300 6ch=60\n";

TEST_F(Tolvane, WorkedExampleWithoutAacOutput) {
    input("rec.aac", worked_stream);
    program_result r = run({"-i", "rec.aac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job("rec.aac", "rec", false) + worked_survey +
                         "2chを抽出します。\n"
                         "00:00:00.000 - 00:00:02.133\n00:00:03.200 - 00:00:07.466\n");
    EXPECT_EQ(output("rec_trim.txt"), "trim(0,62)++trim(96,222)");
    EXPECT_FALSE(exists("rec_trim.aac"));
}

TEST_F(Tolvane, WorkedExampleWithAacOutput) {
    input("rec.aac", worked_stream);
    program_result r = run({"-i", "rec.aac", "-a"});
    EXPECT_EQ(r.out, job("rec.aac", "rec", true) + worked_survey +
                         "2chを抽出します。\n"
                         "00:00:00.000 - 00:00:02.133\n00:00:03.200 - 00:00:07.466\n");
    EXPECT_EQ(output("rec_trim.txt"), "trim(0,63)++trim(96,223)");
    EXPECT_EQ(output("rec_trim.aac"), adts_frames(100, 2) + adts_frames(200, 2));
}

TEST_F(Tolvane, WorkedExampleWithNegativeDelay) {
    const std::string name = "rec delay-100ms.aac";
    input(name, worked_stream);
    const std::string delay = "delay test\nDELAY = -100ms\n";
    const std::string survey =
        "00:00:00.-100 2ch\n00:00:02.033 6ch\n00:00:03.100 2ch\n00:00:07.366 6ch\n"
        "走査結果 : 2ch=300 6ch=60\n2chを抽出します。\n";
    const std::string runs = "00:00:00.000 - 00:00:02.026\n00:00:03.093 - 00:00:07.359\n";

    program_result r = run({"-i", name, "-a"});
    EXPECT_EQ(r.out, delay + job(name, "rec delay-100ms", true) + survey +
                         "5 ADTSフレームスキップしてAACを書きだします。6\n" + runs);
    EXPECT_EQ(output("rec delay-100ms_trim.txt"), "trim(0,60)++trim(93,220)");
    EXPECT_EQ(output("rec delay-100ms_trim.aac"),
              adts_frames(100, 2).substr(5 * 24) + adts_frames(200, 2));

    r = run({"-i", name, "-o", "plain"});
    EXPECT_EQ(r.out, delay + job(name, "plain", false) + survey + runs);
    EXPECT_EQ(output("plain_trim.txt"), "trim(0,59)++trim(93,219)");
}

// The worked stream at the rates that are no whole number of kHz: times are
// n * 1024000 / rate, rounded down, so that no rate runs late.
struct exact_rate_case {
    unsigned index;  // sampling_frequency_index
    int rate;
    std::string survey;    // change lines, delay 0
    std::string runs;      // run lines, delay 0
    std::string trim;      // without -a
    std::string trim_a;    // with -a
    std::string skip;      // skip line of -1000 ms, with -a
    std::string runs_d;    // run lines after the -1000 ms skip
    std::string trim_d;    // without -a
    std::string trim_d_a;  // with -a
};

const exact_rate_case exact_rate_cases[] = {
    // 44100 Hz. Changes at 102400000 / 44100 = 2321.99, 153600000 / 44100 =
    // 3482.99, 358400000 / 44100 = 8126.98. Run 2 is 204800000 / 44100 =
    // 4643.99 ms long, so it ends at 3482 + 4643. video_start (104460 + 500) /
    // 1001 = 104.9. Without -a: 69630 / 1001 = 69.6, so 0 + 69 - 1; 139290 /
    // 1001 = 139.2, so 104 + 139 - 1. With -a: carry 69630 mod 1001 = 561,
    // 70191 / 1001 = 70.1 gives 69; carry 139851 mod 1001 = 712, 140002 / 1001
    // = 139.9 gives 242.
    // -1000 ms: p -44100, q -86, skip 43, carry -1000 + 44032000 / 44100 =
    // -1000 + 998 = -2. Runs of 57 frames from 0 (57 * 1024000 / 44100 =
    // 1323.5) and of 200 from 107 (109568000 / 44100 = 2484.5; (74520 + 500)
    // / 1001 = 74.9). Without -a: (39690 - 2) / 1001 = 39.6 gives 38, (139290
    // - 2) / 1001 = 139.2 gives 212. With -a: carry 39688 mod 1001 = 649,
    // 40339 / 1001 = 40.3 gives 39; carry 139939 mod 1001 = 800, 140090 / 1001
    // = 139.95 gives 212.
    {4, 44100,
     "00:00:00.000 2ch\n00:00:02.321 6ch\n00:00:03.482 2ch\n00:00:08.126 6ch\n",
     "00:00:00.000 - 00:00:02.321\n00:00:03.482 - 00:00:08.125\n",
     "trim(0,68)++trim(104,242)", "trim(0,69)++trim(104,242)",
     "43 ADTSフレームスキップしてAACを書きだします。-2\n",
     "00:00:00.000 - 00:00:01.323\n00:00:02.484 - 00:00:07.127\n",
     "trim(0,38)++trim(74,212)", "trim(0,39)++trim(74,212)"},
    // 22050 Hz: every time twice the 44100 Hz one before rounding down:
    // 4643.99, 6965.99, 16253.97; run 2 is 9287.98 ms long, ends at 6965 +
    // 9287. video_start (208950 + 500) / 1001 = 209.2. Without -a: 139290 /
    // 1001 = 139.2 gives 138; 278610 / 1001 = 278.3 gives 209 + 278 - 1. With
    // -a: carry 151, 139441 / 1001 = 139.3 gives 138; carry 278761 mod 1001 =
    // 483, 279093 / 1001 = 278.8 gives 486.
    // -1000 ms: p -22050, q -43, skip 22, carry -1000 + 22528000 / 22050 =
    // -1000 + 1021 = 21. Runs of 78 frames (3622.3 ms) and of 200 from 128
    // (131072000 / 22050 = 5944.3; (178320 + 500) / 1001 = 178.6). Without -a:
    // (108660 + 21) / 1001 = 108.6 gives 107, (278610 + 21) / 1001 = 278.3
    // gives 455. With -a: carry 108681 mod 1001 = 573, 109233 / 1001 = 109.1
    // gives 108; carry 279183 mod 1001 = 905, 279515 / 1001 = 279.2 gives 456.
    {7, 22050,
     "00:00:00.000 2ch\n00:00:04.643 6ch\n00:00:06.965 2ch\n00:00:16.253 6ch\n",
     "00:00:00.000 - 00:00:04.643\n00:00:06.965 - 00:00:16.252\n",
     "trim(0,138)++trim(209,486)", "trim(0,138)++trim(209,486)",
     "22 ADTSフレームスキップしてAACを書きだします。21\n",
     "00:00:00.000 - 00:00:03.622\n00:00:05.944 - 00:00:15.231\n",
     "trim(0,107)++trim(178,455)", "trim(0,108)++trim(178,456)"},
    // 11025 Hz: 9287.98, 13931.97, 32507.94; run 2 is 18575.96 ms long, ends
    // at 13931 + 18575. video_start (417930 + 500) / 1001 = 418.0. Without
    // -a: 278610 / 1001 = 278.3 gives 277; 557250 / 1001 = 556.7 gives 418 +
    // 556 - 1. With -a: carry 332, 278942 / 1001 = 278.7 gives 277; carry
    // 557582 mod 1001 = 25, 557275 / 1001 = 556.7 gives 973.
    // -1000 ms: p -11025, q -21, skip 11, carry -1000 + 11264000 / 11025 =
    // -1000 + 1021 = 21. Runs of 89 frames (8266.3 ms) and of 200 from 139
    // (142336000 / 11025 = 12910.3; (387300 + 500) / 1001 = 387.4). Without
    // -a: (247980 + 21) / 1001 = 247.75 gives 246, (557250 + 21) / 1001 =
    // 556.7 gives 942. With -a: carry 248001 mod 1001 = 754, 248734 / 1001 =
    // 248.5 gives 247; carry 558004 mod 1001 = 447, 557697 / 1001 = 557.1
    // gives 943.
    {10, 11025,
     "00:00:00.000 2ch\n00:00:09.287 6ch\n00:00:13.931 2ch\n00:00:32.507 6ch\n",
     "00:00:00.000 - 00:00:09.287\n00:00:13.931 - 00:00:32.506\n",
     "trim(0,277)++trim(418,973)", "trim(0,277)++trim(418,973)",
     "11 ADTSフレームスキップしてAACを書きだします。21\n",
     "00:00:00.000 - 00:00:08.266\n00:00:12.910 - 00:00:31.485\n",
     "trim(0,246)++trim(387,942)", "trim(0,247)++trim(387,943)"},
    // 88200 Hz: half the 44100 Hz times before rounding down: 1160.998,
    // 1741.50, 4063.49; run 2 is 2321.995 ms long, ends at 1741 + 2321.
    // video_start (52230 + 500) / 1001 = 52.7. Without -a: 34800 / 1001 =
    // 34.8 gives 33; 69630 / 1001 = 69.6 gives 52 + 69 - 1. With -a: carry
    // 766, 35566 / 1001 = 35.5 gives 34; carry 70396 mod 1001 = 326, 69956 /
    // 1001 = 69.9 gives 120.
    // -1000 ms: p -88200, q -172, skip 86, carry -1000 + 88064000 / 88200 =
    // -1000 + 998 = -2. Runs of 14 frames (162.5 ms) and of 200 from 64
    // (65536000 / 88200 = 743.0; (22290 + 500) / 1001 = 22.8). Without -a:
    // (4860 - 2) / 1001 = 4.9 gives 3, (69630 - 2) / 1001 = 69.6 gives 90.
    // With -a: carry 4858 mod 1001 = 854, 5714 / 1001 = 5.7 gives 4; carry
    // 70484 mod 1001 = 414, 70044 / 1001 = 69.97 gives 90.
    {1, 88200,
     "00:00:00.000 2ch\n00:00:01.160 6ch\n00:00:01.741 2ch\n00:00:04.063 6ch\n",
     "00:00:00.000 - 00:00:01.160\n00:00:01.741 - 00:00:04.062\n",
     "trim(0,33)++trim(52,120)", "trim(0,34)++trim(52,120)",
     "86 ADTSフレームスキップしてAACを書きだします。-2\n",
     "00:00:00.000 - 00:00:00.162\n00:00:00.743 - 00:00:03.064\n",
     "trim(0,3)++trim(22,90)", "trim(0,4)++trim(22,90)"},
};

TEST_F(Tolvane, ExactTimesAtRatesOfNoWholeKilohertz) {
    for (const exact_rate_case &c : exact_rate_cases) {
        const std::string stream = adts_frames(100, 2, c.index) + adts_frames(50, 6, c.index) +
                                   adts_frames(200, 2, c.index) + adts_frames(10, 6, c.index);
        const std::string rate = std::to_string(c.rate);
        const std::string survey = c.survey + "走査結果 : 2ch=300 6ch=60\n2chを抽出します。\n";
        input("rec.aac", stream);
        EXPECT_EQ(run({"-i", "rec.aac"}).out, job("rec.aac", "rec", false) + survey + c.runs)
            << rate;
        EXPECT_EQ(output("rec_trim.txt"), c.trim) << rate;
        EXPECT_EQ(run({"-i", "rec.aac", "-a"}).out, job("rec.aac", "rec", true) + survey + c.runs)
            << rate;
        EXPECT_EQ(output("rec_trim.txt"), c.trim_a) << rate;

        // -t: the rate of the skip comes from the first frame.
        const std::string name = "d delay-1000ms.aac";
        const std::string delay = "delay test\nDELAY = -1000ms\n";
        input(name, stream);
        EXPECT_EQ(run({"-i", name, "-t", "2"}).out,
                  delay + job(name, "d delay-1000ms", false) + "2chを抽出します。\n" + c.runs_d)
            << rate;
        EXPECT_EQ(output("d delay-1000ms_trim.txt"), c.trim_d) << rate;
        EXPECT_EQ(run({"-i", name, "-t", "2", "-a"}).out,
                  delay + job(name, "d delay-1000ms", true) + "2chを抽出します。\n" + c.skip +
                      c.runs_d)
            << rate;
        EXPECT_EQ(output("d delay-1000ms_trim.txt"), c.trim_d_a) << rate;
    }
}

TEST_F(Tolvane, SurveyPicksLowestOfEqualCountsAndPrintsInOrder) {
    input("tie.aac", adts_frames(3, 6) + adts_frames(3, 2));
    program_result r = run({"-i", "tie.aac"});
    EXPECT_EQ(r.out, job("tie.aac", "tie", false) +
                         "00:00:00.000 6ch\n00:00:00.064 2ch\n走査結果 : 2ch=3 6ch=3\n"
                         "2chを抽出します。\n00:00:00.064 - 00:00:00.128\n");
    EXPECT_EQ(output("tie_trim.txt"), "trim(2,2)");
}

TEST_F(Tolvane, SurveyUsesTheRateOfTheChangingFrame) {
    // The whole position at 44100 Hz: 1024000000 / 44100 = 23219.9; the run
    // of 2 frames is 2048000 / 44100 = 46.4 ms long.
    input("mixed.aac", adts_frames(1000, 2, 3) + adts_frames(2, 6, 4));
    program_result r = run({"-i", "mixed.aac", "-t", "6"});
    EXPECT_EQ(r.out, job("mixed.aac", "mixed", false) +
                         "6chを抽出します。\n00:00:23.219 - 00:00:23.265\n");
    r = run({"-i", "mixed.aac"});
    EXPECT_EQ(r.out, job("mixed.aac", "mixed", false) +
                         "00:00:00.000 2ch\n00:00:23.219 6ch\n走査結果 : 2ch=1000 6ch=2\n"
                         "2chを抽出します。\n00:00:00.000 - 00:00:21.333\n");
}

TEST_F(Tolvane, SingleConfigurationShowsTheDelay) {
    const struct {
        const char *name, *delay_lines, *change, *runs, *trim;
    } cases[] = {
        {"a.aac", "", "00:00:00.000 0ch\n", "00:00:00.000 - 00:00:00.042\n", "trim(0,0)"},
        {"a delay500ms.aac", "delay test\nDELAY = 500ms\n", "00:00:00.500 0ch\n",
         "00:00:00.500 - 00:00:00.542\n", "trim(15,15)"},
        {"a delay-500ms.aac", "delay test\nDELAY = -500ms\n", "00:00:00.-500 0ch\n",
         "", ""},  // all frames dropped
    };
    for (const auto &c : cases) {
        std::string name = c.name;
        input(name, adts_frames(2, 0));
        program_result r = run({"-i", name});
        EXPECT_EQ(r.out, c.delay_lines + job(name, name.substr(0, name.size() - 4), false) +
                             c.change + "走査結果 : 0ch=2\n0chを抽出します。\n" + c.runs)
            << name;
        EXPECT_EQ(output(name.substr(0, name.size() - 4) + "_trim.txt"), c.trim) << name;
    }
}

TEST_F(Tolvane, NoCompleteHeaderFindsNoTarget) {
    for (const std::string &bytes : {std::string(), std::string("\xFF\xF1\x4C\x80\x03\x1F", 6)}) {
        input("short.aac", bytes);
        program_result r = run({"-i", "short.aac", "-a"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, job("short.aac", "short", true) + "走査結果 :" + no_target);
        EXPECT_FALSE(exists("short_trim.txt"));
        EXPECT_FALSE(exists("short_trim.aac"));
    }
}

TEST_F(Tolvane, SurveyFailuresCreateNoOutput) {
    std::string bad_sync = adts_frame(2);
    bad_sync[1] = static_cast<char>(0xE1);
    const struct {
        std::string stream, console;
    } cases[] = {
        {adts_frames(5, 2) + bad_sync, "00:00:00.000 2ch\n" + broken},
        {adts_frames(5, 2) + adts_frame(2, 3, 3), "00:00:00.000 2ch\n" + broken},
        {adts_frames(5, 2) + adts_frame(6).substr(0, 20),
         "00:00:00.000 2ch\n00:00:00.106 6ch\n" + survey_short},
    };
    for (const auto &c : cases) {
        input("bad.aac", c.stream);
        program_result r = run({"-i", "bad.aac", "-a"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, job("bad.aac", "bad", true) + c.console);
        EXPECT_FALSE(exists("bad_trim.txt"));
    }
}

TEST_F(Tolvane, AFolderAsInputIsNotOpened) {
    std::filesystem::create_directory(dir + "/rec.aac");
    const std::vector<std::vector<std::string>> options = {{}, {"-a"}, {"-t", "2"}, {"-t", "2", "-a"},
                                                           {"-r", "-a"}};
    for (const auto &more : options) {
        std::vector<std::string> args = {"-i", "rec.aac"};
        args.insert(args.end(), more.begin(), more.end());
        const bool aac = std::find(more.begin(), more.end(), "-a") != more.end();
        program_result r = run(args);
        EXPECT_EQ(r.status, 2) << more.size();
        EXPECT_EQ(r.out, job("rec.aac", "rec", aac) + cannot_open) << more.size();
        EXPECT_FALSE(exists("rec_trim.txt"));
        EXPECT_FALSE(exists("rec_trim.aac"));
    }
}

TEST_F(Tolvane, AReadErrorFailsThePassThatMeetsIt) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /proc/self/mem, whose first read fails, which Windows lacks";
#else
    // /proc/self/mem opens, and a read at its first byte (page 0, never
    // mapped) fails with EIO: no end of the input, in either mode.
    const struct {
        std::vector<std::string> options;
        std::string lines;
    } cases[] = {
        {{}, survey_short},
        {{"-r", "-a"}, survey_short},
        {{"-t", "2"}, "2chを抽出します。\n" + extract_short},
        {{"-t", "2", "-r", "-a"}, "2chを抽出します。\n" + extract_short},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-i", "/proc/self/mem", "-o", "m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const bool aac = std::find(c.options.begin(), c.options.end(), "-a") != c.options.end();
        program_result r = run(args);
        EXPECT_EQ(r.status, 2) << c.lines;
        EXPECT_EQ(r.out, job("/proc/self/mem", "m", aac) + c.lines);
        // The survey fails before any output is made.
        EXPECT_EQ(exists("m_trim.txt"), c.options.size() > 0 && c.options[0] == "-t");
    }
#endif
}

// ---- extraction --------------------------------------------------------------

TEST_F(Tolvane, OneFrameRuns) {
    input("r.aac", adts_frames(1, 2) + adts_frames(5, 6) + adts_frames(1, 2));
    const std::string runs =
        "2chを抽出します。\n00:00:00.000 - 00:00:00.021\n00:00:00.128 - 00:00:00.149\n";
    EXPECT_EQ(run({"-i", "r.aac", "-t", "2"}).out, job("r.aac", "r", false) + runs);
    EXPECT_EQ(output("r_trim.txt"), "trim(0,-1)++trim(4,3)");
    EXPECT_EQ(run({"-i", "r.aac", "-t", "2", "-a"}).out, job("r.aac", "r", true) + runs);
    EXPECT_EQ(output("r_trim.txt"), "trim(0,0)++trim(4,3)");
}

TEST_F(Tolvane, ThreeRunsWithTrimTextsAndTrailingBytes) {
    std::string stream = adts_frames(1, 1) + adts_frames(2, 1) + adts_frames(1, 7) +
                         adts_frames(2, 3) + adts_frames(1, 1) + adts_frames(1, 7) +
                         adts_frames(1, 1);
    for (int trailing = 1; trailing <= 6; ++trailing) {
        input("t.aac", stream + std::string(static_cast<size_t>(trailing), '\xFF'));
        program_result r = run({"-i", "t.aac", "-t", "1", "-s", "+a", "-e", "+b", "-a"});
        EXPECT_EQ(r.out, job("t.aac", "t", true) +
                             "1chを抽出します。\n00:00:00.000 - 00:00:00.064\n"
                             "00:00:00.128 - 00:00:00.149\n00:00:00.170 - 00:00:00.191\n");
        EXPECT_EQ(output("t_trim.txt"), "trim(0+a,1+b)++trim(4+a,4+b)++trim(5+a,4+b)");
        EXPECT_EQ(output("t_trim.aac"),
                  adts_frames(1, 1) + adts_frames(2, 1) + adts_frames(1, 1) + adts_frames(1, 1));
    }
}

TEST_F(Tolvane, TrimTextsKeepTheirCharacters) {
    input("j.aac", adts_frames(2, 2));
#ifndef _WIN32
    // A byte the locale cannot decode goes out as it came; Windows has none.
    run({"-i", "j.aac", "-t", "2", "-s", "+音", "-e", "\xff"});
    EXPECT_EQ(output("j_trim.txt"), "trim(0+音,0\xff)");
#endif
    std::string long_text(1500, 's');
    run({"-i", "j.aac", "-t", "2", "-s", long_text});
    EXPECT_EQ(output("j_trim.txt"), "trim(0" + std::string(1023, 's') + ",0)");
}

// A stream without a frame of the target ends with its own line and status 3,
// so that a batch can tell it from success; the outputs are made, empty.
// Frames dropped for a negative delay were there: that run is a success.
TEST_F(Tolvane, TargetAbsentEndsWithStatusThree) {
    const std::string stereo = adts_frames(4, 2);
    const struct {
        std::string name, bytes;
        std::vector<std::string> options;
        std::string after_job;
        int status;
    } cases[] = {
        {"n.aac", stereo, {"-t", "6", "-a"}, "6chを抽出します。\n" + target_absent(6), 3},
        {"n.aac", stereo, {"-t", "6"}, "6chを抽出します。\n" + target_absent(6), 3},
        {"n.aac", stereo, {"-t", "5", "-a"}, "5chを抽出します。\n" + target_absent(5), 3},
        // Three bits hold the configuration: no stream has 8.
        {"n.aac", stereo, {"-t", "8", "-a"}, "8chを抽出します。\n" + target_absent(8), 3},
        {"empty.aac", "", {"-t", "2"}, "2chを抽出します。\n" + target_absent(2), 3},
        // 48000 Hz: -100 ms drops 5 frames, all there are.
        {"d delay-100ms.aac", stereo, {"-t", "2", "-a"},
         "2chを抽出します。\n5 ADTSフレームスキップしてAACを書きだします。6\n", 0},
    };
    for (const auto &c : cases) {
        input(c.name, c.bytes);
        std::vector<std::string> args = {"-i", c.name, "-o", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        program_result r = run(args);
        const std::string where = c.name + " " + c.options[1];
        EXPECT_EQ(r.status, c.status) << where;
        EXPECT_EQ(after_job_lines(r.out), c.after_job) << where;
        EXPECT_EQ(output("out_trim.txt"), "") << where;
        if (c.options.size() == 3) {
            EXPECT_EQ(output("out_trim.aac"), "") << where;
        }
    }
}

// A failure in the middle of a run closes it first, as the end of the stream
// would: the trim text describes exactly the frames in the AAC output.
// Run 2 opens at frame 5 (106 ms) and holds 4 frames (85 ms); with -a the
// carry after run 1 is 1920 mod 1001 = 919, so its end is
// 3 + (2550 + (2550 + 919) mod 1001) / 1001 - 1 = 5.
TEST_F(Tolvane, ExtractionFailureClosesTheOpenRunFirst) {
    std::string bad_sync = adts_frame(2);
    bad_sync[0] = 0x00;
    const struct {
        std::string tail, message;
    } cases[] = {{bad_sync, broken}, {adts_frame(2).substr(0, 10), extract_short}};
    for (const auto &c : cases) {
        input("f.aac", adts_frames(3, 2) + adts_frames(2, 6) + adts_frames(4, 2) + c.tail);
        program_result r = run({"-i", "f.aac", "-t", "2", "-a"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, job("f.aac", "f", true) +
                             "2chを抽出します。\n00:00:00.000 - 00:00:00.064\n"
                             "00:00:00.106 - 00:00:00.191\n" + c.message);
        EXPECT_EQ(output("f_trim.txt"), "trim(0,1)++trim(3,5)");
        EXPECT_EQ(output("f_trim.aac"), adts_frames(3, 2) + adts_frames(4, 2));
    }
}

TEST_F(Tolvane, BrokenHeaderAmongDroppedFramesStillFails) {
    input("d delay-100ms.aac", adts_frames(2, 2) + adts_frame(2, 3, 0));
    program_result r = run({"-i", "d delay-100ms.aac", "-t", "2", "-a"});
    EXPECT_EQ(r.out, "delay test\nDELAY = -100ms\n" + job("d delay-100ms.aac", "d delay-100ms", true) +
                         "2chを抽出します。\n5 ADTSフレームスキップしてAACを書きだします。6\n" +
                         broken);
}

TEST_F(Tolvane, NegativeDelayWithTargetUsesFirstFrameRate) {
    // 44100 Hz: -120 ms drops 5 frames and leaves -4 ms.
    std::string name = "g delay-120ms.aac";
    input(name, adts_frames(8, 2, 4));
    program_result r = run({"-i", name, "-t", "2", "-a"});
    EXPECT_EQ(r.out, "delay test\nDELAY = -120ms\n" + job(name, "g delay-120ms", true) +
                         "2chを抽出します。\n5 ADTSフレームスキップしてAACを書きだします。-4\n"
                         "00:00:00.000 - 00:00:00.069\n");
    EXPECT_EQ(output("g delay-120ms_trim.aac"), adts_frames(8, 2, 4).substr(5 * 24));

    // No valid first header: nothing dropped, no residual.
    for (const std::string &bytes : {std::string(), std::string("\xFF\xF1\x4C", 3),
                                     adts_frame(2, 3, 2)}) {
        input(name, bytes);
        r = run({"-i", name, "-t", "2", "-a"});
        std::string tail = bytes.size() == 7 ? broken : target_absent(2);
        EXPECT_EQ(r.out, "delay test\nDELAY = -120ms\n" + job(name, "g delay-120ms", true) +
                             "2chを抽出します。\n0 ADTSフレームスキップしてAACを書きだします。0\n" +
                             tail);
    }
}

TEST_F(Tolvane, HugeNegativeDelayDropsEverything) {
    std::string name = "h delay-99999999999ms.aac";
    input(name, adts_frames(50, 2));
    program_result r = run({"-i", name, "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "delay test\nDELAY = -2147483648ms\n" +
                         job(name, "h delay-99999999999ms", true) +
                         "-56:-31:-23.-648 2ch\n走査結果 : 2ch=50\n2chを抽出します。\n"
                         "100663296 ADTSフレームスキップしてAACを書きだします。0\n");
    EXPECT_EQ(output("h delay-99999999999ms_trim.txt"), "");
}

TEST_F(Tolvane, NamesInAnotherEncodingKeepTheirBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "names arrive as UTF-16 on Windows: no undecodable bytes";
#else
    const std::string name = "rec\xff\xfe.aac";
    input(name, adts_frames(2, 2));
    program_result r = run({"-i", name, "-a"});
    EXPECT_EQ(r.out, job(name, "rec\xff\xfe", true) +
                         "00:00:00.000 2ch\n走査結果 : 2ch=2\n2chを抽出します。\n"
                         "00:00:00.000 - 00:00:00.042\n");
    EXPECT_EQ(output("rec\xff\xfe_trim.txt"), "trim(0,0)");
    EXPECT_EQ(output("rec\xff\xfe_trim.aac"), adts_frames(2, 2));
#endif
}

TEST_F(Tolvane, OutputsThatCannotBeOpened) {
    input("o.aac", adts_frames(2, 2));
    std::filesystem::create_directory(dir + "/o_trim.txt");
    program_result r = run({"-i", "o.aac", "-t", "2", "-a"});
    EXPECT_EQ(r.out, job("o.aac", "o", true) + "2chを抽出します。\n" +
                         "trimファイルを書き出しできませんでした。\n");
    EXPECT_FALSE(exists("o_trim.aac"));

    std::filesystem::create_directory(dir + "/p_trim.aac");
    r = run({"-i", "o.aac", "-o", "p", "-t", "2", "-a"});
    EXPECT_EQ(r.out, job("o.aac", "p", true) + "2chを抽出します。\n" +
                         "trim AACファイルの書き出し開始に失敗しました。\n");
    EXPECT_EQ(output("p_trim.txt"), "");
}

}  // namespace

namespace {

TEST_F(Tolvane, FullDiskIsReportedWhenOutputsAreClosed) {
#ifdef _WIN32
    GTEST_SKIP() << "needs /dev/full, which Windows lacks";
#else
    input("z.aac", adts_frames(2, 2));
    const std::string runs = "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n";
    ASSERT_EQ(symlink("/dev/full", (dir + "/z_trim.txt").c_str()), 0);
    EXPECT_EQ(run({"-i", "z.aac", "-t", "2"}).out,
              job("z.aac", "z", false) + runs + "trimファイルを書き出しできませんでした。\n");

    ASSERT_EQ(symlink("/dev/full", (dir + "/y_trim.aac").c_str()), 0);
    program_result r = run({"-i", "z.aac", "-o", "y", "-t", "2", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("z.aac", "y", true) + runs + "trim AACファイルの書き出しに失敗しました。\n");
    EXPECT_EQ(output("y_trim.txt"), "trim(0,0)");
#endif
}

}  // namespace

// ---- inputs that cannot seek, and a real recording cut short -------------------

namespace {

class TolvanePipe : public Tolvane {
protected:
    // `name` is fed to the program through a pipe: cat writes it, and the
    // program reads from `via`, a name that leads to its standard input.
    program_result run_piped(const std::string &name, const std::string &via,
                             const std::vector<std::string> &args) {
#ifndef _WIN32
        if (via != "/dev/stdin" && via != "-") {
            EXPECT_EQ(symlink("/dev/stdin", (dir + "/" + via).c_str()), 0);
        }
#endif
        std::vector<std::string> sh = {"-c", "input=$1; shift; cat \"$input\" | \"$0\" \"$@\"",
                                       TOLVANE_PATH, name, "-i", via};
        sh.insert(sh.end(), args.begin(), args.end());
        return run_program("/bin/sh", sh, dir, {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"});
    }
};

TEST_F(TolvanePipe, WithATargetAPipeGivesWhatTheFileGives) {
#ifdef _WIN32
    GTEST_SKIP() << "feeds the program through a POSIX shell pipe";
#else
    // The negative delay is read from the name; its rate comes from the first
    // header, which a pipe cannot be rewound to.
    const std::string stream = adts_frames(100, 2) + adts_frames(50, 6) + adts_frames(200, 2, 4) +
                               adts_frames(10, 6);
    // With -r the walk looks ahead in a window of its own, still in one pass.
    const std::string damaged = "stray" + adts_frames(30, 2) + adts_frame(2, 3, 3) +
                                adts_frame(2, 3, 8191) + adts_frames(30, 2) + "\xFF\xF1";
    const struct {
        std::string file, via;
        std::vector<std::string> options;
        const std::string &bytes;
    } cases[] = {
        {"rec.aac", "/dev/stdin", {"-t", "2", "-a"}, stream},
        {"rec.aac", "/dev/stdin", {"-t", "6"}, stream},
        {"rec.aac", "-", {"-t", "2", "-a"}, stream},
        {"rec delay-100ms.aac", "pipe delay-100ms.aac", {"-t", "2", "-a"}, stream},
        {"rec delay-100ms.aac", "pipe delay-100ms.aac", {"-t", "2"}, stream},
        {"damaged.aac", "/dev/stdin", {"-t", "2", "-a", "-r"}, damaged},
    };
    for (const auto &c : cases) {
        input(c.file, c.bytes);
        std::vector<std::string> file_args = {"-i", c.file, "-o", "file"};
        file_args.insert(file_args.end(), c.options.begin(), c.options.end());
        program_result from_file = run(file_args);
        std::vector<std::string> pipe_args = {"-o", "pipe"};
        pipe_args.insert(pipe_args.end(), c.options.begin(), c.options.end());
        program_result from_pipe = run_piped(c.file, c.via, pipe_args);
        const std::string where = c.via + " " + c.options[1];
        EXPECT_EQ(from_file.status, 0) << where;
        EXPECT_EQ(from_pipe.status, 0) << where;
        EXPECT_NE(after_job_lines(from_file.out), "") << where;
        EXPECT_EQ(after_job_lines(from_pipe.out), after_job_lines(from_file.out)) << where;
        EXPECT_EQ(output("pipe_trim.txt"), output("file_trim.txt")) << where;
        if (c.options.size() >= 3) {
            EXPECT_TRUE(output("pipe_trim.aac") == output("file_trim.aac")) << where;
        }
        if (c.via != "/dev/stdin" && c.via != "-") unlink((dir + "/" + c.via).c_str());
    }
#endif
}

// Refused right after the job lines, before the survey reads a byte: the
// writer of the FIFO still finds every byte it wrote in the pipe.
TEST_F(TolvanePipe, WithoutATargetAFifoIsRefusedUnread) {
#ifdef _WIN32
    GTEST_SKIP() << "a FIFO is POSIX only";
#else
    const std::string stream = adts_frames(3, 2) + adts_frames(2, 6);
    ASSERT_EQ(mkfifo((dir + "/rec.aac").c_str(), 0600), 0);
    // Held open for reading and writing, the FIFO opens at once for the
    // program and keeps what it is given.
    int fifo = open((dir + "/rec.aac").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    program_result r = run({"-i", "rec.aac", "-o", "out", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("rec.aac", "out", true) + cannot_rewind);
    char left[4096];
    EXPECT_EQ(read(fifo, left, sizeof left), static_cast<ssize_t>(stream.size()));
    close(fifo);
    EXPECT_FALSE(exists("out_trim.txt"));
    EXPECT_FALSE(exists("out_trim.aac"));
#endif
}

// A real recording whose last frame was cut when it was stopped: the last
// stretch keeps its run line and trim element, and the AAC output holds
// exactly the frames that the trim text describes, as for the recording
// without the cut frame.
TEST_F(Tolvane, ARecordingCutInItsLastFrameKeepsItsLastStretch) {
    const std::string sample = read_file(SAMPLES_DIR "/stereo-51-stereo.aac");
    const std::vector<size_t> starts = adts_frame_starts(sample);
    ASSERT_GT(starts.size(), 400u);
    const size_t last = starts.back();
    input("whole.aac", sample.substr(0, last));
    input("cut.aac", sample.substr(0, last + 10));

    program_result whole = run({"-i", "whole.aac", "-t", "2", "-a"});
    program_result cut = run({"-i", "cut.aac", "-t", "2", "-a"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(after_job_lines(whole.out),
              "2chを抽出します。\n00:00:00.000 - 00:00:03.029\n00:00:07.061 - 00:00:10.069\n");
    EXPECT_EQ(after_job_lines(cut.out), after_job_lines(whole.out) + extract_short);
    EXPECT_EQ(output("whole_trim.txt"), "trim(0,90)++trim(212,302)");
    EXPECT_EQ(output("cut_trim.txt"), output("whole_trim.txt"));
    EXPECT_TRUE(output("cut_trim.aac") == output("whole_trim.aac"));
    EXPECT_EQ(adts_frame_starts(output("cut_trim.aac")).size(), 283u);
}

// The sample recording, a transport stream: its frames wait between the
// passes in a scratch file in the output folder that has no name, so the
// folder holds nothing but the outputs afterwards, and a file that stands
// where a frames file could have been named stays as it was.
TEST_F(Tolvane, ATransportStreamLeavesNothingButItsOutputs) {
    input("rec.ts", read_file(SAMPLES_DIR "/stereo-51-stereo.ts"));
    input("rec.aac", read_file(SAMPLES_DIR "/stereo-51-stereo.aac"));
    std::filesystem::create_directory(std::filesystem::u8path(dir + "/out"));
    input("out/rec_trim.tmp", "not ours");
    program_result r = run({"-i", "rec.ts", "-o", "out/rec", "-a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_job_lines(r.out),
              "DELAY = 100ms\n映像 = 306フレーム (decoded)\n00:00:00.100 2ch\n00:00:03.129 6ch\n00:00:07.161 2ch\n"
              "走査結果 : 2ch=284 6ch=189\n2chを抽出します。\n"
              "00:00:00.100 - 00:00:03.129\n00:00:07.161 - 00:00:10.190\n");
    // The pictures that ffprobe lists: the last run ends before the middle of the last picture.
    EXPECT_EQ(output("out/rec_trim.txt"), "trim(3,93)++trim(215,304)");
    // The audio muxed unchanged: the frames are those of its ADTS copy.
    EXPECT_EQ(run({"-i", "rec.aac", "-o", "copy", "-a"}).status, 0);
    EXPECT_TRUE(output("out/rec_trim.aac") == output("copy_trim.aac"));
    std::vector<std::string> entries;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir + "/out")))
        entries.push_back(entry.path().filename().u8string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"rec_trim.aac", "rec_trim.tmp", "rec_trim.txt"}));
    EXPECT_EQ(output("out/rec_trim.tmp"), "not ours");
}

}  // namespace

// ---- standard input, and the input never overwritten ---------------------------

namespace {

class TolvaneInput : public Tolvane {
protected:
    // The console behind the job lines, the trim text and the AAC output.
    struct outcome {
        int status;
        std::string after_job, trim, aac;
    };
    outcome take(const program_result &r, bool aac) {
        outcome o{r.status, after_job_lines(r.out), "", ""};
        if (exists("out_trim.txt")) o.trim = output("out_trim.txt");
        if (aac && exists("out_trim.aac")) o.aac = output("out_trim.aac");
        return o;
    }
    program_result run_on_input(const program_input &in, const std::vector<std::string> &args) {
        program_result r = run_program_with_input(TOLVANE_PATH, args, dir, in);
        r.out = console_text(r.out);
        return r;
    }
};

// A pipe (a Windows pipe on Windows) and a redirected file give what the file
// gives. Only a redirected file can be read twice, so only it runs without -t.
TEST_F(TolvaneInput, StandardInputGivesWhatTheFileGives) {
    const std::string stream = adts_frames(100, 2) + adts_frames(50, 6) + adts_frames(200, 2, 4) +
                               adts_frames(10, 6);
    input("rec.aac", stream);
    program_input pipe;
    pipe.from = program_input::pipe;
    pipe.bytes = stream;
    program_input redirect;
    redirect.from = program_input::file;
    redirect.path = dir + "/rec.aac";
    const struct {
        const program_input &in;
        std::vector<std::string> options;
    } cases[] = {
        {pipe, {"-t", "2", "-a"}},
        {pipe, {"-t", "6"}},
        {redirect, {"-t", "2", "-a"}},
        {redirect, {"-a"}},
    };
    for (const auto &c : cases) {
        const bool aac = c.options.back() == "-a";
        std::vector<std::string> args = {"-i", "rec.aac", "-o", "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const outcome from_file = take(run(args), aac);
        args[1] = "-";
        const program_result r = run_on_input(c.in, args);
        const outcome from_input = take(r, aac);
        const std::string where = (&c.in == &pipe ? "pipe " : "redirect ") + c.options[0];
        EXPECT_EQ(r.out.substr(0, 17), "in  aacfile  = -\n") << where;
        EXPECT_EQ(from_file.status, 0) << where;
        EXPECT_EQ(from_input.status, 0) << where;
        EXPECT_NE(from_file.after_job, "") << where;
        EXPECT_EQ(from_input.after_job, from_file.after_job) << where;
        EXPECT_EQ(from_input.trim, from_file.trim) << where;
        EXPECT_TRUE(from_input.aac == from_file.aac) << where;
    }
}

// Without -t a pipe is refused right after the job lines, nothing read.
TEST_F(TolvaneInput, WithoutATargetAPipedStandardInputIsRefusedUnread) {
    program_input pipe;
    pipe.from = program_input::pipe;
    pipe.bytes = adts_frames(3, 2) + adts_frames(2, 6);
    program_result r = run_on_input(pipe, {"-i", "-", "-o", "out", "-a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, job("-", "out", true) + cannot_rewind);
    EXPECT_TRUE(r.input_left == pipe.bytes);
    EXPECT_FALSE(exists("out_trim.txt"));
    EXPECT_FALSE(exists("out_trim.aac"));
}

// Standard input has no name to derive the outputs from; the line comes
// after the other checks. A file named "-" is read as ./-.
TEST_F(TolvaneInput, StandardInputNeedsAnOutputNameAndAFileNamedDashIsDotSlashDash) {
    program_result r = run({"-i", "-", "-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, stdin_needs_output);
    EXPECT_EQ(run({"-i", "-", "-t", "9"}).out, bad_target);
    EXPECT_EQ(run({"-i", "-", "-f", "x"}).out, bad_format);
    EXPECT_EQ(run({"-i", "-", "-v", "0"}).out, bad_rate);
    EXPECT_EQ(run({"-i", "-", "-h"}).out, help_text);

    input("-", adts_frames(3, 2));
    r = run({"-i", "./-", "-t", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, job("./-", "./-", false) + "2chを抽出します。\n00:00:00.000 - 00:00:00.064\n");
    EXPECT_EQ(output("-_trim.txt"), "trim(0,0)");
}

// An output that is the input itself, however it is named, is refused
// before it is opened: the input keeps its bytes and no output is made.
TEST_F(TolvaneInput, AnOutputThatIsTheInputIsRefused) {
    const std::string stream = adts_frames(3, 2);
    std::filesystem::create_directory(std::filesystem::u8path(dir + "/sub"));
    const struct {
        std::string input;                // the file that holds the stream
        std::vector<std::string> args;    // -i and -o as typed
        std::string other_output;         // the output that must not appear
        bool redirected;                  // the stream comes as standard input from `input`
    } cases[] = {
        {"x_trim.aac", {"-i", "x_trim.aac", "-o", "x", "-a"}, "x_trim.txt", false},
        {"x_trim.aac", {"-i", "./x_trim.aac", "-o", "sub/../x", "-a"}, "x_trim.txt", false},
        {"x_trim.txt", {"-i", "x_trim.txt", "-o", "x", "-t", "2"}, "x_trim.aac", false},
        {"x_trim.txt", {"-i", "x_trim.txt", "-o", "./x", "-a"}, "x_trim.aac", false},
        {"x_trim.aac", {"-i", "-", "-o", "x", "-a"}, "x_trim.txt", true},
#ifdef _WIN32
        {"x_trim.aac", {"-i", "x_trim.aac", "-o", "X", "-a"}, "x_trim.txt", false},
        {"x_trim.aac", {"-i", "X_TRIM.AAC", "-o", "x", "-t", "2", "-a"}, "x_trim.txt", false},
#endif
    };
    for (const auto &c : cases) {
        remove_tree(dir + "/x_trim.txt");
        remove_tree(dir + "/x_trim.aac");
        input(c.input, stream);
        program_input in;
        if (c.redirected) {
            in.from = program_input::file;
            in.path = dir + "/" + c.input;
        }
        program_result r = run_on_input(in, c.args);
        const std::string where = c.args[1] + " -o " + c.args[3];
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(after_job_lines(r.out), same_file) << where;
        EXPECT_TRUE(read_file(dir + "/" + c.input) == stream) << where;
        EXPECT_FALSE(exists(c.other_output)) << where;
    }
    // Without -a the AAC output is not written, so an input of that name is no clash.
    input("y_trim.aac", stream);
    EXPECT_EQ(run({"-i", "y_trim.aac", "-o", "y", "-t", "2"}).status, 0);
    EXPECT_TRUE(read_file(dir + "/y_trim.aac") == stream);
}

// Links lead to the same file under another name.
TEST_F(TolvaneInput, AnOutputLinkedToTheInputIsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "hard and symbolic links are made with POSIX calls here";
#else
    const std::string stream = adts_frames(3, 2);
    input("rec.aac", stream);
    ASSERT_EQ(link((dir + "/rec.aac").c_str(), (dir + "/hard_trim.aac").c_str()), 0);
    ASSERT_EQ(symlink("rec.aac", (dir + "/soft_trim.aac").c_str()), 0);
    for (const char *base : {"hard", "soft"}) {
        program_result r = run({"-i", "rec.aac", "-o", base, "-t", "2", "-a"});
        EXPECT_EQ(r.status, 2) << base;
        EXPECT_EQ(after_job_lines(r.out), same_file) << base;
        EXPECT_FALSE(exists(std::string(base) + "_trim.txt")) << base;
    }
    EXPECT_TRUE(read_file(dir + "/rec.aac") == stream);
#endif
}

}  // namespace
