// What only the Windows build has: names with characters outside the code
// page, redirected lines in the console's code page with CR LF, text files
// with CR LF, options found behind words that are not options and the
// parser's complaint, names past MAX_PATH, each executable's manifest and
// version resource, and the README's sample batch under cmd.
#include "adts_fixture.h"
#include "program_run.h"
#include "ts_fixture.h"
#include "wave_fixture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

class WindowsRows : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = make_scratch_dir(); }
    void TearDown() override { remove_tree(dir); }
    std::string path(const std::string &name) const { return dir + "/" + name; }
};

// 3 s at 48000 Hz with one silence of 300 ms from frame 24001.
std::string one_silence_wave() {
    return riff_wave(pcm_fmt_chunk(48000) +
                     chunk("data", loud_frames(24000) + silent_frames(14400) + loud_frames(105600)));
}

TEST_F(WindowsRows, TheCodePageIs932) {
    // The rows below expect Japanese Windows; wine gives it under ja_JP.UTF-8.
    EXPECT_EQ(console_bytes("フ"), "\x83\x74");
}

// Redirected to a pipe or a file, the lines are in the console's output code
// page (chcp 65001, PowerShell's UTF-8 output), and in the ANSI code page
// without a console; the trim text stays in the ANSI code page. Under wine
// the ANSI and the console's default code page are both 932: 1252 tells the
// console's apart.
TEST_F(WindowsRows, RedirectedLinesAreInTheConsolesCodePage) {
    write_file(path("番組♡.aac"), adts_frames(2, 2));
    write_file(path("講演♡.wav"), one_silence_wave());
    const std::string tolvane_lines =
        "in  aacfile  = 番組♡.aac\nout trimfile = 番組♡_trim.txt\n"
        "2chを抽出します。\n00:00:00.000 - 00:00:00.042\n";
    const std::string quenlid_lines = "infile = 講演♡.wav\noutfile = 講演♡_chapter.txt\n00:00:00.500  0.300秒\n";
    struct case_t {
        const char *code_page;
        const char *output;
        std::string tolvane_bytes;
        std::string quenlid_bytes;
    };
    const case_t cases[] = {
        {"65001", "pipe", tolvane_lines, quenlid_lines},
        {"65001", "out.txt", tolvane_lines, quenlid_lines},
        {"932", "pipe", console_bytes(tolvane_lines), console_bytes(quenlid_lines)},
        {"932", "out.txt", console_bytes(tolvane_lines), console_bytes(quenlid_lines)},
        {"1252", "pipe",
         "in  aacfile  = ???.aac\nout trimfile = ???_trim.txt\n2ch???????\n00:00:00.000 - 00:00:00.042\n",
         "infile = ???.wav\noutfile = ???_chapter.txt\n00:00:00.500  0.300?\n"},
        {"none", "pipe", console_bytes(tolvane_lines), console_bytes(quenlid_lines)},
        {"none", "out.txt", console_bytes(tolvane_lines), console_bytes(quenlid_lines)},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(std::string(c.code_page) + " " + c.output);
        const bool to_file = std::string(c.output) != "pipe";
        program_result r = run_program(CONSOLE_HOST_PATH,
                                       {c.code_page, c.output, TOLVANE_PATH, "-i", "番組♡.aac", "-t", "2", "-s", "+音♡"},
                                       dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(to_file ? read_file(path(c.output)) : r.out, text_file_lines(c.tolvane_bytes));
        EXPECT_EQ(read_file(path("番組♡_trim.txt")), "trim(0+\x89\xb9?,0)");
        r = run_program(CONSOLE_HOST_PATH, {c.code_page, c.output, QUENLID_PATH, "-i", "講演♡.wav"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(to_file ? read_file(path(c.output)) : r.out, text_file_lines(c.quenlid_bytes));
    }
}

TEST_F(WindowsRows, ANameWithAHeartAndAnEmojiOpensAndNamesItsOutputs) {
    const std::string name = "番組♡スペシャル😀.aac";
    write_file(path(name), adts_frames(2, 2));
    program_result r = run_program(TOLVANE_PATH, {"-i", name, "-a"}, dir);
    EXPECT_EQ(r.status, 0);
    // Each character outside code page 932 is one '?', the lines whole.
    EXPECT_EQ(r.out, text_file_lines(console_bytes(
                         "in  aacfile  = 番組?スペシャル?.aac\n"
                         "out trimfile = 番組?スペシャル?_trim.txt\n"
                         "out aacfile  = 番組?スペシャル?_trim.aac\n"
                         "00:00:00.000 2ch\n走査結果 : 2ch=2\n2chを抽出します。\n"
                         "00:00:00.000 - 00:00:00.042\n")));
    EXPECT_EQ(read_file(path("番組♡スペシャル😀_trim.txt")), "trim(0,0)");
    EXPECT_EQ(read_file(path("番組♡スペシャル😀_trim.aac")), adts_frames(2, 2));

    const std::string wave = "講演♡😀.wav";
    write_file(path(wave), one_silence_wave());
    r = run_program(QUENLID_PATH, {"-i", wave}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_file_lines(console_bytes(
                         "infile = 講演??.wav\noutfile = 講演??_chapter.txt\n00:00:00.500  0.300秒\n")));
    EXPECT_EQ(read_file(path("講演♡😀_chapter.txt")), "00:00:00.500\r\n");
}

TEST_F(WindowsRows, ASurrogatePairIsOneCharacterTowardTheCuts) {
    // 1021 characters and an emoji are 1022 characters (1023 UTF-16 units):
    // the cut at 1023 keeps one more after them.
    const std::string a1021(1021, 'a');
    program_result r = run_program(QUENLID_PATH, {"-i", a1021 + "😀bc", "-o", "x.txt"}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, text_file_lines("infile = " + a1021 + "?b\noutfile = x.txt\n" +
                                     console_bytes("WAVEファイルを開けませんでした。\n")));
    // The emoji as the 1023rd character is kept whole.
    r = run_program(QUENLID_PATH, {"-i", a1021 + "a😀b", "-o", "x.txt"}, dir);
    EXPECT_EQ(r.out, text_file_lines("infile = " + a1021 + "a?\noutfile = x.txt\n" +
                                     console_bytes("WAVEファイルを開けませんでした。\n")));

    // The derived names: 1011 characters of the input for the chapter file,
    // 1014 for tolvane's base, an emoji among them counted once.
    r = run_program(QUENLID_PATH, {"-i", std::string(1010, 'c') + "😀d.wav"}, dir);
    EXPECT_EQ(r.out, text_file_lines("infile = " + std::string(1010, 'c') + "?d.wav\noutfile = " +
                                     std::string(1010, 'c') + "?_chapter.txt\n" +
                                     console_bytes("WAVEファイルを開けませんでした。\n")));
    r = run_program(TOLVANE_PATH, {"-i", std::string(1012, 't') + "😀u.aac"}, dir);
    EXPECT_EQ(r.out, text_file_lines("in  aacfile  = " + std::string(1012, 't') + "?u.aac\n" +
                                     "out trimfile = " + std::string(1012, 't') + "?u_trim.txt\n" +
                                     console_bytes("AACファイルを開けませんでした。\n")));

    // A trim text: 1021 characters, an emoji and one more.
    write_file(path("t.aac"), adts_frames(2, 2));
    r = run_program(TOLVANE_PATH, {"-i", "t.aac", "-t", "2", "-e", std::string(1021, 'e') + "😀fg"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("t_trim.txt")), "trim(0,0" + std::string(1021, 'e') + "?f)");
}

TEST_F(WindowsRows, TheTrimTextIsInTheCodePage) {
    write_file(path("t.aac"), adts_frames(2, 2));
    program_result r = run_program(TOLVANE_PATH, {"-i", "t.aac", "-t", "2", "-s", "+音♡", "-e", "+b"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("t_trim.txt")), "trim(0+\x89\xb9?,0+b)");
}

TEST_F(WindowsRows, ChapterLinesEndWithCrLf) {
    write_file(path("c.wav"), riff_wave(pcm_fmt_chunk(1000) +
                                        chunk("data", loud_frames(1) + silent_frames(300) + loud_frames(1) +
                                                          silent_frames(250) + loud_frames(1))));
    program_result r = run_program(QUENLID_PATH, {"-i", "c.wav"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("c_chapter.txt")), "00:00:00.002\r\n00:00:00.303\r\n");
    r = run_program(QUENLID_PATH, {"-i", "c.wav", "-f", "ogm"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("c_chapter.txt")),
              "CHAPTER01=00:00:00.002\r\nCHAPTER01NAME=Chapter 01\r\n"
              "CHAPTER02=00:00:00.303\r\nCHAPTER02NAME=Chapter 02\r\n");
    // 553 frames at 1000 Hz end the last chapter.
    r = run_program(QUENLID_PATH, {"-i", "c.wav", "-f", "ffmeta"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path("c_chapter.txt")),
              ";FFMETADATA1\r\n"
              "[CHAPTER]\r\nTIMEBASE=1/1000\r\nSTART=2\r\nEND=303\r\ntitle=Chapter 01\r\n"
              "[CHAPTER]\r\nTIMEBASE=1/1000\r\nSTART=303\r\nEND=553\r\ntitle=Chapter 02\r\n");
}

TEST_F(WindowsRows, AChunkIdThatCodePage932LacksIsNeverCut) {
    // Each byte that begins no character of the code page is one '?', and the
    // size always follows.
    struct case_t {
        std::string id;
        std::string shown;  // in code page 932
    };
    const case_t cases[] = {
        {"\x80" "abc", "?abc"},
        {"a\xa0" "bc", "a?bc"},
        {"\xfd\xfe\xff" "z", "???z"},
        {"abc\x81", "abc?"},           // a lead byte without its trail byte
        {"\x81" " xy", "? xy"},         // a lead byte whose next byte is no trail byte
        {"\x83\x74" "ab", "\x83\x74" "ab"},  // a whole character
        {"\xb1\xdf" "\x81\x40", "\xb1\xdf\x81\x40"},  // half-width kana, ideographic space
        {std::string("f\0\x80" "b", 4), "f"},  // the id ends at a zero byte
    };
    std::string chunks;
    std::string lines;
    uint32_t size = 1;
    for (const case_t &c : cases) {
        chunks += chunk(c.id, std::string(size, 'x'));
        lines += console_bytes("未対応chunkID:") + c.shown + " size:" + std::to_string(size) + "\n";
        ++size;
    }
    write_file(path("ids.wav"), riff_wave(chunks + pcm_fmt_chunk(1000) +
                                          chunk("data", loud_frames(1) + silent_frames(300) + loud_frames(1))));
    program_result r = run_program(QUENLID_PATH, {"-i", "ids.wav", "-o", "ids.txt"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_file_lines("infile = ids.wav\noutfile = ids.txt\n" + lines +
                                     "00:00:00.002  " + console_bytes("0.300秒\n")));
}

// Words that are no options are stepped over, so the options behind them
// are read (a -h there prints the help); then the first of them refuses the
// command line.
TEST_F(WindowsRows, OptionsBehindAStrayWordAreReadAndTheWordRefused) {
    write_file(path("a.aac"), adts_frames(2, 2));
    program_result r = run_program(TOLVANE_PATH, {"stray", "-i", "a.aac", "-t", "2"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text_file_lines(console_bytes(
                         "オプションではない引数「stray」があります。-hでヘルプを表示します。\n")));
    EXPECT_EQ(r.err, "");
    r = run_program(TOLVANE_PATH, {"stray", "-i", "a.aac", "-h"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, 7), "tolvane");
    // With POSIXLY_CORRECT the options end at the stray word.
    r = run_program(TOLVANE_PATH, {"-t", "2", "stray", "-i", "a.aac", "-h"}, dir, {"POSIXLY_CORRECT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text_file_lines(console_bytes(
                         "オプションではない引数「stray」があります。-hでヘルプを表示します。\n")));
    // The parser's complaint goes to standard error, the refusal to standard output.
    r = run_program(QUENLID_PATH, {"-x", "stray", "-i", "none.wav", "-i"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(r.out, text_file_lines(console_bytes("オプションの指定に誤りがあります。-hでヘルプを表示します。\n")));
    EXPECT_FALSE(file_exists(path("none_chapter.txt")));
}

}  // namespace

namespace {

// getopt's complaint names the program by its base name, as on Linux, and is
// one whole line for any letter: '?' where the console's code page lacks it.
// Options come from the wide command line: "-é" is no "-e" (no best-fit copy),
// and a full-width hyphen begins no option.
TEST_F(WindowsRows, TheParsersComplaintIsOneWholeLineWithTheBaseName) {
    struct case_t {
        std::vector<std::string> args;
        std::string err;  // in code page 932
    };
    const case_t cases[] = {
        {{"-x"}, "tolvane: invalid option -- 'x'\n"},
        {{"-é", "x", "-i", "a.aac"}, "tolvane: invalid option -- '?'\n"},
        {{"-♡"}, "tolvane: invalid option -- '?'\n"},
        {{"-📺"}, "tolvane: invalid option -- '?'\n"},
        {{"-ア"}, "tolvane: invalid option -- '\x83\x41'\n"},
        {{"-a📺"}, "tolvane: invalid option -- '?'\n"},
        {{"-i"}, "tolvane: option requires an argument -- 'i'\n"},
    };
    write_file(path("a.aac"), adts_frames(2, 2));
    const std::string refusal = console_bytes("オプションの指定に誤りがあります。-hでヘルプを表示します。\n");
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.args[0]);
        program_result r = run_program(TOLVANE_PATH, c.args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text_file_lines(c.err));
        EXPECT_EQ(r.out, text_file_lines(refusal));
    }
    EXPECT_FALSE(file_exists(path("a_trim.txt")));

    program_result r = run_program(QUENLID_PATH, {"-📺"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text_file_lines("quenlid: invalid option -- '?'\n"));
    // Under a UTF-8 console the letter itself.
    r = run_program(CONSOLE_HOST_PATH, {"65001", "pipe", QUENLID_PATH, "-📺"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text_file_lines("quenlid: invalid option -- '📺'\n"));
    r = run_program(CONSOLE_HOST_PATH, {"65001", "pipe", TOLVANE_PATH, "-é"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text_file_lines("tolvane: invalid option -- 'é'\n"));

    // A full-width hyphen makes a word that is no option.
    r = run_program(TOLVANE_PATH, {"－t", "2", "-i", "a.aac"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text_file_lines(console_bytes(
                         "オプションではない引数「－t」があります。-hでヘルプを表示します。\n")));
    EXPECT_FALSE(file_exists(path("a_trim.txt")));
}

}  // namespace

namespace {

// ---- names past MAX_PATH ---------------------------------------------------------

// Five folders of 70 Japanese characters: past 300 characters below the
// scratch folder. Wine opens such names even without "\\?\", so these rows
// check that the prefixed names still find every file: full and relative,
// with forward slashes and "..".
const std::string title = [] {
    std::string text;
    for (int i = 0; i < 35; ++i) text += "番組";
    return text;
}();
const std::string deep = title + "/" + title + "/" + title + "/" + title + "/" + title;

void make_folders(const std::string &path) { std::filesystem::create_directories(std::filesystem::u8path(path)); }

std::wstring wide(const std::string &utf8);

// The names in a full folder name, sorted; the system's own calls with
// "\\?\", which list any folder, however deep.
std::string leftovers(const std::string &folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAW found;
    std::wstring pattern = L"\\\\?\\" + wide(folder) + L"\\*";
    std::replace(pattern.begin(), pattern.end(), L'/', L'\\');
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return "(not listed)";
    do {
        const std::string name = std::filesystem::path(found.cFileName).u8string();
        if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::string lines;
    for (const std::string &name : names) lines += name + "\n";
    return lines;
}

TEST_F(WindowsRows, NamesPastMaxPathOpenWithTheirOutputs) {
    make_folders(path(deep));
    write_file(path(deep + "/録画.aac"), adts_frames(2, 2));
    write_file(path(deep + "/録画.ts"), transport_stream_of(adts_frames(2, 2)));
    write_file(path(deep + "/講演.wav"), one_silence_wave());
    const std::string full = dir + "\\" + deep;
    const std::string back = title + "\\" + title + "\\" + title + "\\" + title + "\\" + title;
    struct case_t {
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // below deep
    };
    const case_t cases[] = {
        {{"-i", full + "/録画.aac", "-t", "2", "-a"}, {"録画_trim.txt", "録画_trim.aac"}},
        {{"-i", deep + "/../" + title + "/./録画.aac", "-t", "2", "-a"}, {"録画_trim.txt", "録画_trim.aac"}},
        {{"-i", back + "\\録画.aac", "-t", "2", "-a", "-o", deep + "/../" + title + "/x"}, {"x_trim.txt", "x_trim.aac"}},
        // A transport stream: its frames go through a scratch file in the output folder.
        {{"-i", deep + "/録画.ts", "-t", "2", "-a"}, {"録画_trim.txt", "録画_trim.aac"}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.args[1]);
        program_result r = run_program(TOLVANE_PATH, c.args, dir);
        EXPECT_EQ(r.status, 0) << console_text(r.out);
        const std::string where = deep + "/";
        EXPECT_EQ(read_file(path(where + c.outputs[0])), "trim(0,0)");
        EXPECT_EQ(read_file(path(where + c.outputs[1])), adts_frames(2, 2));
        std::filesystem::remove(std::filesystem::u8path(path(where + c.outputs[0])));
        std::filesystem::remove(std::filesystem::u8path(path(where + c.outputs[1])));
    }
    // Nothing else is left: the scratch file went with its handle.
    EXPECT_EQ(leftovers(dir + "\\" + back), "講演.wav\n録画.aac\n録画.ts\n");

    program_result r = run_program(QUENLID_PATH, {"-i", deep + "/./講演.wav"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path(deep + "/講演_chapter.txt")), "00:00:00.500\r\n");
    r = run_program(QUENLID_PATH, {"-i", full + "\\..\\" + title + "/講演.wav", "-o", full + "/c.txt"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(path(deep + "/c.txt")), "00:00:00.500\r\n");
    // The same file is told however its long name is spelt.
    r = run_program(QUENLID_PATH, {"-i", deep + "/講演.wav", "-o", full + "/../" + title + "/講演.wav"}, dir);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(read_file(path(deep + "/講演.wav")), one_silence_wave());
}

// ---- the manifest and the version resource -----------------------------------------

std::wstring wide(const std::string &utf8) {
    std::wstring text(utf8.size() + 1, L'\0');
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0],
                                           static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(length > 0 ? length : 0));
    return text;
}

std::wstring version_string(const std::vector<char> &block, const wchar_t *name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key.c_str(), &value, &length) || length == 0) return L"(none)";
    return static_cast<const wchar_t *>(value);
}

std::string manifest_of(const std::string &program) {
    HMODULE module = LoadLibraryExW(wide(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) return "(not loaded)";
    std::string text = "(none)";
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    if (found != nullptr) {
        const char *bytes = static_cast<const char *>(LockResource(LoadResource(module, found)));
        text.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return text;
}

TEST_F(WindowsRows, EachProgramCarriesItsManifestAndVersion) {
    const std::wstring version = wide(PROJECT_VERSION_TEXT);
    for (const char *program : {TOLVANE_PATH, QUENLID_PATH}) {
        SCOPED_TRACE(program);
        const std::filesystem::path exe = std::filesystem::u8path(program);
        const std::wstring name = exe.stem().wstring();
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(exe.wstring().c_str(), &ignored);
        ASSERT_NE(size, 0u);
        std::vector<char> block(size);
        ASSERT_TRUE(GetFileVersionInfoW(exe.wstring().c_str(), 0, size, block.data()));
        EXPECT_EQ(version_string(block, L"FileVersion"), version);
        EXPECT_EQ(version_string(block, L"ProductVersion"), version);
        EXPECT_EQ(version_string(block, L"OriginalFilename"), name + L".exe");
        EXPECT_EQ(version_string(block, L"ProductName"), name);
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
        const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                    std::to_string(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, PROJECT_VERSION_TEXT);
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

        const std::string manifest = manifest_of(program);
        EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
        EXPECT_NE(manifest.find("http://schemas.microsoft.com/SMI/2016/WindowsSettings"), std::string::npos);
    }
}

}  // namespace

namespace {

// ---- the README's sample batch --------------------------------------------------

std::string readme_batch() {
    const std::string readme = read_file(README_PATH);
    const std::string start = "<!-- windows batch -->\n```bat\n";
    const size_t from = readme.find(start);
    if (from == std::string::npos) return "";
    const size_t begin = from + start.size();
    return readme.substr(begin, readme.find("```\n", begin) - begin);
}

// Lines with CR LF, as a Windows editor saves them.
std::string with_cr_lf(const std::string &text) {
    std::string lines;
    for (char c : text) lines += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return lines;
}

std::string windows_name(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

std::string copy_of(const std::string &from, const std::string &to) {
    write_file(to, read_file(from));
    return to;
}

// Saved from the README as UTF-8 without a BOM and as code page 932 (the same
// bytes: its commands are ASCII), beside the two programs, over a folder of
// two recordings, one of them with an AAC and a WAVE of the same name: every
// input processed once, a log of its own each, and a second run the same.
// Wine's cmd expands no quoted wildcard and reads no line after "chcp 65001"
// as UTF-8; the batch needs neither.
TEST_F(WindowsRows, TheReadmeBatchRunsAsSavedAndTwiceAlike) {
    const std::string batch = readme_batch();
    ASSERT_NE(batch, "");
    for (unsigned char c : batch) ASSERT_LT(c, 0x80) << "a batch command that is not ASCII";

    // A silence of 600 ms from 0.5 s: past the batch's -m 500.
    const std::string long_silence = riff_wave(
        pcm_fmt_chunk(48000) + chunk("data", loud_frames(24000) + silent_frames(28800) + loud_frames(48000)));
    const std::string saved_as[] = {"UTF-8", "932"};
    for (const std::string &encoding : saved_as) {
        SCOPED_TRACE(encoding);
        const std::string tools = path("tools " + encoding);
        const std::string folder = path("録画 " + encoding);
        make_folders(tools);
        make_folders(folder);
        // UTF-8 or code page 932: for ASCII alike.
        write_file(tools + "/recordings.bat", encoding == "932" ? console_bytes(with_cr_lf(batch)) : with_cr_lf(batch));
        copy_of(TOLVANE_PATH, tools + "/tolvane.exe");
        copy_of(QUENLID_PATH, tools + "/quenlid.exe");
        write_file(folder + "/番組A.aac", adts_frames(2, 2));
        write_file(folder + "/番組A.wav", long_silence);
        write_file(folder + "/番組♡B.ts", transport_stream_of(adts_frames(2, 2)));
        write_file(folder + "/番組♡B.wav", long_silence);

        const std::string names =
            "番組A.aac\n番組A.aac.log\n番組A.wav\n番組A.wav.log\n番組A_chapter.txt\n番組A_trim.aac\n番組A_trim.txt\n"
            "番組♡B.ts\n番組♡B.ts.log\n番組♡B.wav\n番組♡B.wav.log\n番組♡B_chapter.txt\n番組♡B_trim.aac\n"
            "番組♡B_trim.txt\n";
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            program_result r =
                run_program("C:\\windows\\system32\\cmd.exe", {"/c", "recordings.bat", windows_name(folder)}, tools);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(console_text(r.out), "");
            EXPECT_EQ(leftovers(folder), names);
            EXPECT_EQ(read_file(folder + "/番組A.aac.log"),
                      text_file_lines(console_bytes("in  aacfile  = 番組A.aac\nout trimfile = 番組A_trim.txt\n"
                                                    "out aacfile  = 番組A_trim.aac\n2chを抽出します。\n"
                                                    "00:00:00.000 - 00:00:00.042\n")));
            const std::string ts_log = console_text(read_file(folder + "/番組♡B.ts.log"));
            EXPECT_EQ(ts_log.substr(0, ts_log.find('\n') + 1), "in  aacfile  = 番組?B.ts\n");
            EXPECT_EQ(read_file(folder + "/番組A.wav.log"),
                      text_file_lines(console_bytes("infile = 番組A.wav\noutfile = 番組A_chapter.txt\n"
                                                    "無音時間が500ms以上で区切ります。\n00:00:00.500  0.600秒\n")));
            EXPECT_EQ(read_file(folder + "/番組♡B.wav.log"),
                      text_file_lines(console_bytes("infile = 番組♡B.wav\noutfile = 番組♡B_chapter.txt\n"
                                                    "無音時間が500ms以上で区切ります。\n00:00:00.500  0.600秒\n")));
            EXPECT_EQ(read_file(folder + "/番組A_trim.txt"), "trim(0,0)");
            EXPECT_EQ(read_file(folder + "/番組♡B_trim.aac"), adts_frames(2, 2));
            EXPECT_EQ(read_file(folder + "/番組A_chapter.txt"), "00:00:00.500\r\n");
        }
    }
}

}  // namespace
