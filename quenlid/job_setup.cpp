// Turning the command line into the job record.
#include "chapter_para.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

// The output name keeps at most this many characters of the input name,
// so that with "_chapter.txt" it still fits the field.
constexpr size_t out_name_kept_chars = 1011;
constexpr wchar_t chapter_suffix[] = L"_chapter.txt";

bool is_escape_range(wchar_t wc) { return wc >= 0xDC00 && wc <= 0xDCFF; }

}  // namespace

void set_program_locale() {
    std::setlocale(LC_ALL, "");
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

void wide_from_argument(const char *argument, wchar_t *field) {
    size_t count = 0;
    const char *p = argument;
    size_t left = std::strlen(argument);
    mbstate_t state{};
    while (left > 0 && count < name_field_chars - 1) {
        wchar_t wc = L'\0';
        size_t used = mbrtowc(&wc, p, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) ||
            is_escape_range(wc)) {
            // Keep the byte losslessly and start afresh behind it.
            field[count++] = static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(*p));
            ++p;
            --left;
            state = mbstate_t{};
            continue;
        }
        field[count++] = wc;
        p += used;
        left -= used;
    }
    field[count] = L'\0';
}

int32_t number_from_argument(const char *argument) {
    long value = std::strtol(argument, nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void derive_out_name(chapter_para *para) {
    size_t end = 0;
    size_t dot = out_name_kept_chars;  // no '.' seen
    bool dot_seen = false;
    while (end < out_name_kept_chars) {
        wchar_t wc = para->in_name[end];
        para->out_name[end] = wc;
        if (wc == L'\0') break;
        if (wc == L'.') {
            dot = end;
            dot_seen = true;
        }
        ++end;
    }
    std::wmemcpy(para->out_name + (dot_seen ? dot : end), chapter_suffix,
                 sizeof chapter_suffix / sizeof chapter_suffix[0]);
}
