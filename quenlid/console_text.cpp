// Text that leaves the program: console lines and file names.
//
// Standard output stays byte-oriented for the whole run, so that the one line
// printed with byte printf (an unknown chunk id) and the wide lines come out
// in order. Wide lines are formatted into a wide buffer and encoded here.
#include "chapter_para.h"

#include <cstdarg>
#include <cstring>

namespace {

// Longest console line: "outfile = " with a 1023-character name, or a help line.
constexpr size_t console_line_chars = name_field_chars + 128;

bool is_escaped_byte(wchar_t wc) { return wc >= 0xDC00 && wc <= 0xDCFF; }

}  // namespace

size_t encode_wide(const wchar_t *text, char *out, size_t out_size) {
    size_t used = 0;
    mbstate_t state{};
    char piece[MB_LEN_MAX];
    for (const wchar_t *p = text; *p != L'\0'; ++p) {
        size_t length;
        if (is_escaped_byte(*p)) {
            piece[0] = static_cast<char>(*p - 0xDC00);
            length = 1;
        } else {
            length = wcrtomb(piece, *p, &state);
            if (length == static_cast<size_t>(-1)) {
                piece[0] = '?';
                length = 1;
                state = mbstate_t{};
            }
        }
        if (used + length >= out_size) break;
        std::memcpy(out + used, piece, length);
        used += length;
    }
    // Back to the initial shift state, for stateful encodings.
    size_t length = wcrtomb(piece, L'\0', &state);
    if (length != static_cast<size_t>(-1) && length > 1 && used + length - 1 < out_size) {
        std::memcpy(out + used, piece, length - 1);
        used += length - 1;
    }
    out[used] = '\0';
    return used;
}

void console_print(const wchar_t *format, ...) {
    wchar_t line[console_line_chars];
    va_list args;
    va_start(args, format);
    int written = vswprintf(line, console_line_chars, format, args);
    va_end(args);
    if (written < 0) line[console_line_chars - 1] = L'\0';  // cut, still printed

    char bytes[encoded_bytes_for(console_line_chars)];
    size_t length = encode_wide(line, bytes, sizeof bytes);
    std::fwrite(bytes, 1, length, stdout);
}
