// Text in and out of the program: the locale, command-line arguments, and
// the console lines.
//
// Standard output stays byte-oriented for the whole run, so that the one line
// printed with byte printf (an unknown chunk id) and the wide lines come out
// in order. Wide lines are formatted into a wide buffer and encoded here.
#include "chapter_para.h"

#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Longest console line: "outfile = " with a 1023-character name, or a help line.
constexpr int console_line_chars = text_field_size + 128;

bool is_kept_byte(wchar_t wc) { return wc >= kept_byte_base && wc <= kept_byte_base + 0xFF; }

}  // namespace

// Glibc prints every non-ASCII character as '?' under the C locale; the
// console lines are Japanese, so a C or POSIX character type becomes C.UTF-8.
void set_program_locale() {
    std::setlocale(LC_ALL, "");
    const char *ctype = std::setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
        std::setlocale(LC_CTYPE, "C.UTF-8");
}

// long is 64 bits here; numbers are clamped as a 32-bit long clamps them, so
// that -p 4294967296 is refused instead of wrapping round to 0.
int32_t number_from_argument(const char *argument) {
    long value = std::strtol(argument, nullptr, 0);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

void decode_argument(const char *argument, wchar_t *field) {
    mbstate_t state{};
    size_t left = std::strlen(argument);
    int count = 0;
    while (left > 0 && count < text_field_size - 1) {
        wchar_t wc = L'\0';
        size_t used = mbrtowc(&wc, argument, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || is_kept_byte(wc)) {
            // Keep the byte losslessly and start afresh behind it.
            field[count++] = static_cast<wchar_t>(kept_byte_base + static_cast<unsigned char>(*argument));
            argument += 1;
            left -= 1;
            state = mbstate_t{};
            continue;
        }
        field[count++] = wc;
        argument += used;
        left -= used;
    }
    field[count] = L'\0';
}

size_t encode_text(const wchar_t *text, char *out, size_t out_size) {
    mbstate_t state{};
    size_t count = 0;
    char piece[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        size_t length;
        if (is_kept_byte(*text)) {
            piece[0] = static_cast<char>(*text - kept_byte_base);
            length = 1;
        } else {
            length = wcrtomb(piece, *text, &state);
            if (length == static_cast<size_t>(-1)) {
                piece[0] = '?';
                length = 1;
                state = mbstate_t{};
            }
        }
        if (count + length >= out_size) break;
        std::memcpy(out + count, piece, length);
        count += length;
    }
    // Back to the initial shift state, for stateful encodings.
    size_t length = wcrtomb(piece, L'\0', &state);
    if (length != static_cast<size_t>(-1) && length > 1 && count + length - 1 < out_size) {
        std::memcpy(out + count, piece, length - 1);
        count += length - 1;
    }
    out[count] = '\0';
    return count;
}

// The buffer holds the longest line the program prints; should formatting
// fail all the same, nothing is written rather than a buffer the formatter
// left unspecified.
void console_print(const wchar_t *format, ...) {
    wchar_t line[console_line_chars];
    line[0] = L'\0';
    va_list args;
    va_start(args, format);
    int written = vswprintf(line, console_line_chars, format, args);
    va_end(args);
    if (written < 0) return;

    char bytes[encoded_bytes_for(console_line_chars)];
    size_t length = encode_text(line, bytes, sizeof bytes);
    std::fwrite(bytes, 1, length, stdout);
}
