// Turning the command line into the job record.
#include "job_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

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

// The first fault of the command line, in the order the option parser meets
// them: a letter that is no option or an option without its argument (the
// parser's own, letter 0), or a number option whose value is no number.
struct option_fault {
    bool noted;
    wchar_t letter;
    wchar_t value[text_field_size];
};

void note_fault(option_fault *fault, wchar_t letter, const wchar_t *value) {
    if (fault->noted) return;
    fault->noted = true;
    fault->letter = letter;
    std::wcscpy(fault->value, value);
}

// The value of the number option `letter` just read; one that is no number
// is noted as a fault.
void read_number_option(wchar_t letter, int32_t *value, option_fault *fault) {
    wchar_t text[text_field_size];
    option_text(text);
    if (!read_number(text, value)) note_fault(fault, letter, text);
}

// Before any other check, and before anything is opened: a batch must not
// take a typo for the defaults.
void refuse_faulty_command_line(const option_fault *fault) {
    if (fault->noted && fault->letter == 0)
        refuse(L"オプションの指定に誤りがあります。-hでヘルプを表示します。\n");
    if (fault->noted) {
        console_print(L"オプション-%lcの値「%ls」は数値ではありません。\n", fault->letter, fault->value);
        std::exit(1);
    }
    wchar_t word[text_field_size];
    if (first_stray_word(word)) {
        console_print(L"オプションではない引数「%ls」があります。-hでヘルプを表示します。\n", word);
        std::exit(1);
    }
}

// A full-width digit (U+FF10 to U+FF19) as its ASCII digit; any other
// character as it is.
wchar_t ascii_digit(wchar_t c) { return c >= 0xFF10 && c <= 0xFF19 ? static_cast<wchar_t>(L'0' + (c - 0xFF10)) : c; }

// The value of a digit in `base`, or -1 when it is none.
int digit_value(wchar_t c, int base) {
    c = ascii_digit(c);
    int value = -1;
    if (c >= L'0' && c <= L'9') value = c - L'0';
    if (c >= L'a' && c <= L'f') value = c - L'a' + 10;
    if (c >= L'A' && c <= L'F') value = c - L'A' + 10;
    return value < base ? value : -1;
}

// A sign and a magnitude clamped to the 32-bit range, as a 32-bit long
// would hold them; every magnitude from 2^31 on is already clamped.
constexpr uint64_t clamped_magnitude = uint64_t{1} << 31;
int32_t clamped_number(bool negative, uint64_t magnitude) {
    if (negative) return magnitude >= clamped_magnitude ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude >= clamped_magnitude ? INT32_MAX : static_cast<int32_t>(magnitude);
}

// Digits of `base` from *text on, with *text moved behind them; their count.
int read_digits(const wchar_t **text, int base, uint64_t *magnitude) {
    int count = 0;
    *magnitude = 0;
    for (int digit; (digit = digit_value(**text, base)) >= 0; ++*text, ++count)
        *magnitude = std::min(*magnitude * base + digit, clamped_magnitude);
    return count;
}

// The delay of a name in lower case: the last "delay" that a number follows
// with "ms" right behind its digits. False when there is none.
bool delay_in_name(const wchar_t *lower_name, int32_t *delay_ms) {
    bool found = false;
    for (const wchar_t *at = std::wcsstr(lower_name, L"delay"); at != nullptr; at = std::wcsstr(at + 1, L"delay")) {
        // Blanks, one sign and decimal digits, as wcstol reads them in base 10.
        const wchar_t *p = at + 5;
        while (std::iswspace(static_cast<wint_t>(*p))) ++p;
        const bool negative = *p == L'-';
        if (*p == L'+' || *p == L'-') ++p;
        uint64_t magnitude = 0;
        int digits = 0;
        for (; *p >= L'0' && *p <= L'9'; ++p, ++digits)
            magnitude = std::min(magnitude * 10 + (*p - L'0'), clamped_magnitude);
        if (digits > 0 && p[0] == L'm' && p[1] == L's') {
            *delay_ms = clamped_number(negative, magnitude);
            found = true;
        }
    }
    return found;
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
    console_print(L"  -d 0        遅延(ms) チャプター時刻に加える\n");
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
    para->delay_ms = 0;
    para->has_delay = false;
}

bool read_number(const wchar_t *text, int32_t *value) {
    const bool negative = *text == L'-';
    if (*text == L'+' || *text == L'-') ++text;
    int base = 10;
    if (ascii_digit(text[0]) == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        text += 2;
    } else if (ascii_digit(text[0]) == L'0') {
        base = 8;
    }
    uint64_t magnitude;
    if (read_digits(&text, base, &magnitude) == 0 || *text != L'\0') return false;
    *value = clamped_number(negative, magnitude);
    return true;
}

void read_options(chapter_para *para) {
    int option;
    wchar_t word[text_field_size];
    option_fault fault{};
    while ((option = next_option("i:o:hs:m:p:d:f:")) != -1) {
        switch (option) {
        case 'i': option_text(para->in_name); break;
        case 'o': option_text(para->out_name); break;
        case 's': read_number_option(L's', &para->threshold, &fault); break;
        case 'm': read_number_option(L'm', &para->min_silence_ms, &fault); break;
        case 'p': read_number_option(L'p', &para->position, &fault); break;
        case 'd':
            read_number_option(L'd', &para->delay_ms, &fault);
            para->has_delay = true;
            break;
        case 'f':
            option_text(word);
            para->form = chapter_form_named(word);
            break;
        case 'h': usage();
        default: note_fault(&fault, 0, L""); break;  // the parser has complained on standard error
        }
    }
    refuse_faulty_command_line(&fault);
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

// -d wins over the name. The folders may hold "delay" too; only the file's
// own name counts.
void read_delay_from_name(chapter_para *para) {
    if (para->has_delay) return;
    const wchar_t *name = own_name(para->in_name);
    wchar_t lower[text_field_size];
    int i = 0;
    for (; name[i] != L'\0'; ++i) {
        const wchar_t c = name[i];
        lower[i] = (c >= L'A' && c <= L'Z') ? c + 32 : c;
    }
    lower[i] = L'\0';
    para->has_delay = delay_in_name(lower, &para->delay_ms);
}

// Settings at their defaults are not repeated; a delay that applies is, 0 too.
void print_job(const chapter_para *para) {
    console_print(L"infile = %ls\n", para->in_name);
    console_print(L"outfile = %ls\n", para->out_name);
    if (para->threshold != 0) console_print(L"無音範囲:%d\n", para->threshold);
    if (para->min_silence_ms != default_min_silence_ms)
        console_print(L"無音時間が%dms以上で区切ります。\n", para->min_silence_ms);
    if (para->has_delay) console_print(L"DELAY = %dms\n", para->delay_ms);
}
