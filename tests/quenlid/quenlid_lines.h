// The console lines quenlid prints, as the tests expect them byte for byte.
#pragma once

#include <cstdint>
#include <string>

inline const std::string help_text =
    "quenlid 無音区切り v0.02 \n"
    "usage : quenlid [options] -i input.wav -o output_chapter.txt\n"
    "  -i in.wav   入力WAVEファイル名 (-で標準入力)\n"
    "  -o out.txt  出力チャプターファイル名\n"
    "\n"
    "  -s 0        無音範囲 お好みで調整(0～32767)\n"
    "  -m 200      無音時間 200ms以上無音が続けば区切る\n"
    "  -p 0        区切り位置 0=無音開始 1=中間 2=無音終了\n"
    "  -d 0        遅延(ms) チャプター時刻に加える\n"
    "  -f plain    出力形式 plain ogm ffmeta\n"
    "  -h          ヘルプ\n";
inline const std::string no_input = "WAVEファイルを指定してください。\n";
// A command line refused before every other check: a letter that is no
// option or an option without its argument, a word that is no option, a
// number option's value that is no number.
inline const std::string bad_option = "オプションの指定に誤りがあります。-hでヘルプを表示します。\n";
inline std::string stray_word(const std::string &word) {
    return "オプションではない引数「" + word + "」があります。-hでヘルプを表示します。\n";
}
inline std::string not_a_number(char letter, const std::string &value) {
    return std::string("オプション-") + letter + "の値「" + value + "」は数値ではありません。\n";
}
inline const std::string bad_position = "区切り位置(-p)は0,1,2で指定してください。\n";
inline const std::string bad_form = "出力形式(-f)はplain,ogm,ffmetaで指定してください。\n";
inline const std::string cannot_open = "WAVEファイルを開けませんでした。\n";
inline const std::string chapter_failed = "CHAPTERファイルを書き出しできませんでした。\n";
inline const std::string not_wave = "WAVEファイルではありません。\n";
inline const std::string broken_fmt = "WAVEが壊れています？\n";
inline const std::string not_pcm = "未対応のWAVEです。(wFormatTag!=1)\n";
inline const std::string not_stereo = "未対応のWAVEです。(nChannels!=2)\n";
inline const std::string not_16_bit = "未対応のWAVEです。(wBitsPerSample!=16)\n";
inline const std::string rate_too_low = "未対応のWAVEです。(nAvgBytesPerSec<4000)\n";
inline const std::string read_failed = "データ読み取りに失敗\n";
inline const std::string no_data = "dataチャンクが見つかりませんでした。\n";
inline const std::string same_file = "出力ファイルが入力ファイルと同じです。\n";
inline const std::string stdin_needs_output = "標準入力から読むときは-oで出力名を指定してください。\n";

// The job lines of an input and an output name, settings at their defaults.
inline std::string job_lines(const std::string &in_name, const std::string &out_name) {
    return "infile = " + in_name + "\noutfile = " + out_name + "\n";
}

// The line of a delay that applies, behind the job lines.
inline std::string delay_line(int32_t delay_ms) { return "DELAY = " + std::to_string(delay_ms) + "ms\n"; }

// The line of a chunk that is stepped over.
inline std::string unknown_line(const std::string &id, uint32_t size) {
    return "未対応chunkID:" + id + " size:" + std::to_string(size) + "\n";
}

// The exit status of a run that reached the input: 2 when it printed a
// failure line, 0 when it completed.
inline int status_after(const std::string &console) {
    for (const std::string *line : {&cannot_open, &chapter_failed, &not_wave, &broken_fmt, &not_pcm,
                                    &not_stereo, &not_16_bit, &rate_too_low, &read_failed, &same_file, &no_data})
        if (console.find(*line) != std::string::npos) return 2;
    return 0;
}
