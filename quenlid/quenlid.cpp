// quenlid: entry, help text and validation of the command line.
#include "chapter_para.h"

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int32_t default_min_silence_ms = 200;

[[noreturn]] void usage() {
    console_print(L"quenlid 無音区切り v0.02 \n");
    console_print(L"usage : quenlid [options] -i input.wav -o output_chapter.txt\n");
    console_print(L"  -i in.wav   入力WAVEファイル名\n");
    console_print(L"  -o out.txt  出力チャプターファイル名\n");
    console_print(L"\n");
    console_print(L"  -s 0        無音範囲 お好みで調整(0～32767)\n");
    console_print(L"  -m 200      無音時間 200ms以上無音が続けば区切る\n");
    console_print(L"  -p 0        区切り位置 0=無音開始 1=中間 2=無音終了\n");
    console_print(L"  -h          ヘルプ\n");
    std::exit(1);
}

[[noreturn]] void refuse(const wchar_t *message) {
    console_print(message);
    std::exit(1);
}

void read_options(int argc, char **argv, chapter_para *para) {
    int option;
    while ((option = getopt(argc, argv, "i:o:hs:m:p:")) != -1) {
        switch (option) {
        case 'i': wide_from_argument(optarg, para->in_name); break;
        case 'o': wide_from_argument(optarg, para->out_name); break;
        case 's': para->threshold = number_from_argument(optarg); break;
        case 'm': para->min_silence_ms = number_from_argument(optarg); break;
        case 'p': para->position = number_from_argument(optarg); break;
        case 'h': usage();
        default: break;  // getopt has complained on standard error
        }
    }
}

void validate(const chapter_para *para) {
    if (para->in_name[0] == L'\0') refuse(L"WAVEファイルを指定してください。\n");
    if (static_cast<uint32_t>(para->position) > 2)
        refuse(L"区切り位置(-p)は0,1,2で指定してください。\n");
}

// Settings at their defaults are not repeated.
void print_job(const chapter_para *para) {
    console_print(L"infile = %ls\n", para->in_name);
    console_print(L"outfile = %ls\n", para->out_name);
    if (para->threshold != 0) console_print(L"無音範囲:%d\n", para->threshold);
    if (para->min_silence_ms != default_min_silence_ms)
        console_print(L"無音時間が%dms以上で区切ります。\n", para->min_silence_ms);
}

}  // namespace

int main(int argc, char **argv) {
    set_program_locale();

    chapter_para para;
    para.in_name[0] = L'\0';
    para.out_name[0] = L'\0';
    para.threshold = 0;
    para.min_silence_ms = default_min_silence_ms;
    para.position = 0;

    read_options(argc, argv, &para);
    validate(&para);
    if (para.out_name[0] == L'\0') derive_out_name(&para);
    print_job(&para);

    find_silence_chapters(&para);  // reports its own failures
    return 0;
}
