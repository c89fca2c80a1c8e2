// Turning the command line into the job record; see job_setup.h.
#include "job_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "platform.h"
#include "ts_packets.h"

namespace {

// The output names keep at most this many characters of their base, so that
// with "_trim.txt" they are no longer than any other text (text_characters).
constexpr int name_base_limit = 1014;

// N and D of -v are at most this.
constexpr int64_t rate_term_limit = 1000000;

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

// The form that -f names; trim_form_unknown for any other word.
trim_form trim_form_named(const wchar_t *word) {
    if (std::wcscmp(word, L"avs") == 0) return trim_form_avs;
    if (std::wcscmp(word, L"vpy") == 0) return trim_form_vpy;
    return trim_form_unknown;
}

// The count that -c names; picture_count_unknown for any other word.
picture_count picture_count_named(const wchar_t *word) {
    if (std::wcscmp(word, L"decoded") == 0) return picture_count_decoded;
    if (std::wcscmp(word, L"all") == 0) return picture_count_all;
    return picture_count_unknown;
}

// A number of 1 to rate_term_limit in decimal digits from *text on, with
// *text moved behind it; 0 when there is none.
int64_t read_rate_term(const wchar_t **text) {
    const wchar_t *p = *text;
    int64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        value = value * 10 + (*p - L'0');
        if (value > rate_term_limit) return 0;
    }
    *text = p;
    return value;
}

int64_t greatest_common_divisor(int64_t a, int64_t b) {
    while (b != 0) {
        const int64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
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
    console_print(L"tolvane AACチャンネル区切り v0.01 \n");
    console_print(L"usage : tolvane [options] -i input.aac -o output\n");
    console_print(L"  -i in.aac   入力AACファイル名 (-で標準入力)\n");
    console_print(L"  -o out      出力ファイル名 out_trim.txt out_trim.aac\n");
    console_print(L"\n");
    console_print(L"  -a          AACを出力する。\n");
    console_print(L"  -r          壊れた箇所を読み飛ばして続ける。\n");
    console_print(L"  -t 0～8     抽出対象の音声チャンネルを指定できます。\n");
    console_print(L"  -p PID      TSから読む音声のPID\n");
    console_print(L"  -f avs      trimの書式 avs=AviSynth vpy=VapourSynth\n");
    console_print(L"  -v 30000/1001 trimを数える映像のフレームレート\n");
    console_print(L"  -c decoded  TSの映像の数え方 decoded=復号される画像 all=すべての画像\n");
    console_print(L"\n");
    console_print(L"  -s \"+trim_s\" trim内に追加する文字列を指定できます。\n");
    console_print(L"  -e \"+trim_e\" trim(0+trim_s,1+trim_e)\n");
    console_print(L"  -h          ヘルプ\n");
    std::exit(1);
}

void tlv_para_init(tlv_para *para) {
    para->in_name[0] = L'\0';
    para->trim_name[0] = L'\0';
    para->aac_name[0] = L'\0';
    para->trim_s[0] = L'\0';
    para->trim_e[0] = L'\0';
    para->aac_out = 0;
    para->channel = -1;
    para->delay_ms = 0;
    para->resync = 0;
    para->pid = -1;
    para->form = trim_form_avs;
    para->video = {30, 1001};
    para->count = picture_count_decoded;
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

void read_options(tlv_para *para) {
    int option;
    wchar_t word[text_field_size];
    option_fault fault{};
    while ((option = next_option("i:o:t:has:e:rp:f:v:c:")) != -1) {
        switch (option) {
        case 'i': option_text(para->in_name); break;
        case 'o': option_text(para->trim_name); break;
        case 't': read_number_option(L't', &para->channel, &fault); break;
        case 'a': para->aac_out = 1; break;
        case 'r': para->resync = 1; break;
        case 'p': read_number_option(L'p', &para->pid, &fault); break;
        case 's': option_text(para->trim_s); break;
        case 'e': option_text(para->trim_e); break;
        case 'f':
            option_text(word);
            para->form = trim_form_named(word);
            break;
        case 'v':
            option_text(word);
            para->video = video_rate_of(word);
            break;
        case 'c':
            option_text(word);
            para->count = picture_count_named(word);
            break;
        case 'h': usage();
        default: note_fault(&fault, 0, L""); break;  // the parser has complained on standard error
        }
    }
    refuse_faulty_command_line(&fault);
}

video_rate video_rate_of(const wchar_t *text) {
    const int64_t frames = read_rate_term(&text);
    int64_t seconds = 1;
    if (frames != 0 && *text == L'/') {
        ++text;
        seconds = read_rate_term(&text);
    }
    if (frames == 0 || seconds == 0 || *text != L'\0') return {0, 1};
    // N frames in D seconds are N frames in 1000 D milliseconds.
    const int64_t ms = 1000 * seconds;
    const int64_t divisor = greatest_common_divisor(frames, ms);
    return {frames / divisor, ms / divisor};
}

void validate_job(const tlv_para *para) {
    if (para->in_name[0] == L'\0') refuse(L"AACファイルを指定してください。\n");
    // Unsigned sum: -1..8 maps to 0..9 without a signed overflow at INT32_MAX.
    if (static_cast<uint32_t>(para->channel) + 1u > 9u)
        refuse(L"抽出対象音声チャンネル(-t)は0～8で指定してください。\n");
    // The PIDs an elementary stream may have; -1, as for -t, means none given.
    if (para->pid != -1 && (para->pid < 0x0010 || para->pid > 0x1FFE))
        refuse(L"TSから読む音声のPID(-p)は0x0010～0x1FFEで指定してください。\n");
    if (para->form == trim_form_unknown) refuse(L"trimの書式(-f)はavsかvpyで指定してください。\n");
    if (para->video.frames == 0)
        refuse(L"フレームレート(-v)は30000/1001のように指定してください。\n");
    if (para->count == picture_count_unknown) refuse(L"映像の数え方(-c)はdecodedかallで指定してください。\n");
    // Standard input has no name to make the output names from.
    if (std::wcscmp(para->in_name, L"-") == 0 && para->trim_name[0] == L'\0')
        refuse(L"標準入力から読むときは-oで出力名を指定してください。\n");
}

void derive_output_names(tlv_para *para) {
    wchar_t base[text_field_size];
    size_t length = 0;
    if (para->trim_name[0] != L'\0') {
        // An -o base is taken whole; a '.' in it is no extension.
        const size_t kept = text_units(para->trim_name, name_base_limit);
        for (; length < kept; ++length) base[length] = para->trim_name[length];
    } else {
        // The last '.' of the input name, if not its first character, starts the extension.
        const size_t kept = text_units(para->in_name, name_base_limit);
        size_t last_dot = 0;
        for (; length < kept; ++length) {
            base[length] = para->in_name[length];
            if (base[length] == L'.') last_dot = length;
        }
        if (last_dot >= 1) length = last_dot;
    }
    base[length] = L'\0';
    std::swprintf(para->trim_name, text_field_size, L"%ls_trim.txt", base);
    std::swprintf(para->aac_name, text_field_size, L"%ls_trim.aac", base);
}

void read_delay_from_name(tlv_para *para) {
    // The folders may hold "delay" too; only the file's own name counts.
    const wchar_t *name = own_name(para->in_name);
    wchar_t lower[text_field_size];
    int i = 0;
    for (; name[i] != L'\0'; ++i) {
        const wchar_t c = name[i];
        lower[i] = (c >= L'A' && c <= L'Z') ? c + 32 : c;
    }
    lower[i] = L'\0';

    const wchar_t *delay = std::wcsstr(lower, L"delay");
    if (delay == nullptr || std::wcsstr(delay + 5, L"ms") == nullptr) return;
    // A transport stream has its delay in its timestamps, whatever its name
    // says. Looked at only here, so that a pipe is not read before the core.
    if (input_is_transport_stream(para->in_name)) return;
    console_print(L"delay test\n");
    if (delay_in_name(lower, &para->delay_ms)) console_print(L"DELAY = %dms\n", para->delay_ms);
}

void print_job(const tlv_para *para) {
    console_print(L"in  aacfile  = %ls\n", para->in_name);
    console_print(L"out trimfile = %ls\n", para->trim_name);
    if (para->aac_out) console_print(L"out aacfile  = %ls\n", para->aac_name);
}
