// Turning the command line into the job record.
#include "chapter_para.h"

#include <cstdlib>
#include <cwchar>

namespace {

constexpr int32_t default_min_silence_ms = 200;

// The output name keeps at most this many characters of the input name,
// so that with "_chapter.txt" it is no longer than any other text
// (text_characters).
constexpr int out_name_kept_chars = 1011;
constexpr wchar_t chapter_suffix[] = L"_chapter.txt";

[[noreturn]] void refuse(const wchar_t *message) {
    console_print(message);
    std::exit(1);
}

}  // namespace

void usage() {
    console_print(L"quenlid 無音区切り v0.02 \n");
    console_print(L"usage : quenlid [options] -i input.wav -o output_chapter.txt\n");
    console_print(L"  -i in.wav   入力WAVEファイル名 (-で標準入力)\n");
    console_print(L"  -o out.txt  出力チャプターファイル名\n");
    console_print(L"\n");
    console_print(L"  -s 0        無音範囲 お好みで調整(0～32767)\n");
    console_print(L"  -m 200      無音時間 200ms以上無音が続けば区切る\n");
    console_print(L"  -p 0        区切り位置 0=無音開始 1=中間 2=無音終了\n");
    console_print(L"  -f plain    出力形式 plain ogm ffmeta\n");
    console_print(L"  -h          ヘルプ\n");
    std::exit(1);
}

void chapter_para_init(chapter_para *para) {
    para->in_name[0] = L'\0';
    para->out_name[0] = L'\0';
    para->threshold = 0;
    para->min_silence_ms = default_min_silence_ms;
    para->position = 0;
    para->form = plain_chapters;
}

void read_options(chapter_para *para) {
    int option;
    wchar_t word[text_field_size];
    while ((option = next_option("i:o:hs:m:p:f:")) != -1) {
        switch (option) {
        case 'i': option_text(para->in_name); break;
        case 'o': option_text(para->out_name); break;
        case 's': para->threshold = option_number(); break;
        case 'm': para->min_silence_ms = option_number(); break;
        case 'p': para->position = option_number(); break;
        case 'f':
            option_text(word);
            para->form = chapter_form_named(word);
            break;
        case 'h': usage();
        default: break;  // the parser has complained on standard error; go on
        }
    }
}

chapter_form chapter_form_named(const wchar_t *word) {
    if (std::wcscmp(word, L"plain") == 0) return plain_chapters;
    if (std::wcscmp(word, L"ogm") == 0) return ogm_chapters;
    if (std::wcscmp(word, L"ffmeta") == 0) return ffmeta_chapters;
    return unknown_chapter_form;
}

void validate_job(const chapter_para *para) {
    if (para->in_name[0] == L'\0') refuse(L"WAVEファイルを指定してください。\n");
    if (static_cast<uint32_t>(para->position) > 2)
        refuse(L"区切り位置(-p)は0,1,2で指定してください。\n");
    if (para->form == unknown_chapter_form)
        refuse(L"出力形式(-f)はplain,ogm,ffmetaで指定してください。\n");
    // Standard input has no name to make the chapter file's name from.
    if (std::wcscmp(para->in_name, L"-") == 0 && para->out_name[0] == L'\0')
        refuse(L"標準入力から読むときは-oで出力名を指定してください。\n");
}

void derive_out_name(chapter_para *para) {
    const size_t kept = text_units(para->in_name, out_name_kept_chars);
    size_t end = kept;  // where the suffix goes: the last '.', or the end
    for (size_t i = 0; i < kept; ++i) {
        para->out_name[i] = para->in_name[i];
        if (para->in_name[i] == L'.') end = i;
    }
    std::wmemcpy(para->out_name + end, chapter_suffix, sizeof chapter_suffix / sizeof chapter_suffix[0]);
}

// Settings at their defaults are not repeated.
void print_job(const chapter_para *para) {
    console_print(L"infile = %ls\n", para->in_name);
    console_print(L"outfile = %ls\n", para->out_name);
    if (para->threshold != 0) console_print(L"無音範囲:%d\n", para->threshold);
    if (para->min_silence_ms != default_min_silence_ms)
        console_print(L"無音時間が%dms以上で区切ります。\n", para->min_silence_ms);
}
