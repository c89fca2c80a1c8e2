// The console lines tolvane prints, as the tests expect them byte for byte.
#pragma once

#include <cstdint>
#include <string>

inline const std::string help_text =
    "tolvane AACチャンネル区切り v0.01 \n"
    "usage : tolvane [options] -i input.aac -o output\n"
    "  -i in.aac   入力AACファイル名 (-で標準入力)\n"
    "  -o out      出力ファイル名 out_trim.txt out_trim.aac\n"
    "\n"
    "  -a          AACを出力する。\n"
    "  -r          壊れた箇所を読み飛ばして続ける。\n"
    "  -t 0～8     抽出対象の音声チャンネルを指定できます。\n"
    "  -p PID      TSから読む音声のPID\n"
    "  -f avs      trimの書式 avs=AviSynth vpy=VapourSynth\n"
    "  -v 30000/1001 trimを数える映像のフレームレート\n"
    "  -c decoded  TSの映像の数え方 decoded=復号される画像 all=すべての画像\n"
    "\n"
    "  -s \"+trim_s\" trim内に追加する文字列を指定できます。\n"
    "  -e \"+trim_e\" trim(0+trim_s,1+trim_e)\n"
    "  -h          ヘルプ\n";
inline const std::string no_input = "AACファイルを指定してください。\n";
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
inline const std::string bad_target = "抽出対象音声チャンネル(-t)は0～8で指定してください。\n";
inline const std::string bad_format = "trimの書式(-f)はavsかvpyで指定してください。\n";
inline const std::string bad_rate = "フレームレート(-v)は30000/1001のように指定してください。\n";
inline const std::string bad_count = "映像の数え方(-c)はdecodedかallで指定してください。\n";
inline const std::string cannot_open = "AACファイルを開けませんでした。\n";
inline const std::string broken = "AACファイルが壊れているか未対応の形式です。\n";
inline const std::string survey_short = "AACファイルから読み込みに失敗しました。\n";
inline const std::string extract_short = "AACファイルからの読み込みに失敗しました。\n";
inline const std::string no_target = "抽出チャンネルを特定できませんでした。\n";
inline const std::string trim_failed = "trimファイルを書き出しできませんでした。\n";
inline const std::string aac_open_failed = "trim AACファイルの書き出し開始に失敗しました。\n";
inline const std::string aac_write_failed = "trim AACファイルの書き出しに失敗しました。\n";
// The lines of -r for a damaged place, behind its clock text.
inline std::string skipped_line(const std::string &clock, uint64_t offset, uint64_t bytes) {
    return clock + " 壊れたADTSデータを読み飛ばしました。位置 " + std::to_string(offset) + " から " +
           std::to_string(bytes) + " バイト\n";
}
inline std::string cut_last_frame_line(const std::string &clock, uint64_t bytes) {
    return clock + " 最後のADTSフレームが欠けています。" + std::to_string(bytes) + " バイトを捨てました。\n";
}
inline const std::string cannot_rewind =
    "AACファイルを先頭に戻せませんでした。パイプからの入力には-tを指定してください。\n";
inline const std::string same_file = "出力ファイルが入力ファイルと同じです。\n";
inline const std::string stdin_needs_output = "標準入力から読むときは-oで出力名を指定してください。\n";
// The last line of a run that met no frame of the target configuration.
inline std::string target_absent(int target) {
    return std::to_string(target) + "chのフレームはありませんでした。\n";
}

// The job lines of an input name and an output base.
inline std::string job(const std::string &in, const std::string &base, bool aac) {
    std::string lines = "in  aacfile  = " + in + "\nout trimfile = " + base + "_trim.txt\n";
    if (aac) lines += "out aacfile  = " + base + "_trim.aac\n";
    return lines;
}

// Everything behind the job lines, which name the input and so differ.
inline std::string after_job_lines(const std::string &console) {
    size_t at = console.find("out trimfile = ");
    at = console.find('\n', at) + 1;
    if (console.compare(at, 15, "out aacfile  = ") == 0) at = console.find('\n', at) + 1;
    return console.substr(at);
}

// The exit status of a run that reached the input: 2 when it printed a
// failure line, 3 when it met no frame of the target, 0 when it completed.
inline int status_after(const std::string &console) {
    for (const std::string *line : {&cannot_open, &broken, &survey_short, &extract_short, &no_target,
                                    &trim_failed, &aac_open_failed, &aac_write_failed, &cannot_rewind,
                                    &same_file})
        if (console.find(*line) != std::string::npos) return 2;
    if (console.find("chのフレームはありませんでした。\n") != std::string::npos) return 3;
    return 0;
}
