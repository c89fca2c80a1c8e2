// The Linux and the Windows side of what platform.h names. Linux keeps the C
// library's way (locale conversion, getopt, byte file names); Windows takes
// the command line as UTF-16, opens files by their wide names and encodes the
// console itself. The input is read alike on both, through one system read
// per platform.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Longest console line: "outfile = " with a 1023-character name, or a help line.
constexpr int line_size = text_field_size + 128;

// The buffer holds the longest text the program formats; should formatting
// fail all the same, the text is empty rather than what the formatter left.
bool format_line(wchar_t *line, const wchar_t *format, va_list args) {
    line[0] = L'\0';
    return vswprintf(line, line_size, format, args) >= 0;
}

}  // namespace

// What formatted text goes through, on each platform its own way.
static void write_console_line(const wchar_t *line);

// One read of the system: the bytes read, 0 at the end, -1 on an error (errno).
static int64_t system_read(int descriptor, unsigned char *bytes, size_t count);

void console_print(const wchar_t *format, ...) {
    wchar_t line[line_size];
    va_list args;
    va_start(args, format);
    bool formatted = format_line(line, format, args);
    va_end(args);
    if (formatted) write_console_line(line);
}

namespace {

// A regular file that ends before the size it had at open has been cut short
// under us; a pipe or a device ends where it ends.
bool ended_before_its_size(const input_file *in) {
    return in->regular && input_position(in) < in->size_at_open;
}

}  // namespace

// A pipe delivers what its writer has written so far: short reads go on.
read_result read_input(input_file *in, unsigned char *bytes, size_t count, size_t *got) {
    size_t total = 0;
    read_result result = got_all;
    while (total < count) {
        const int64_t length = system_read(in->descriptor, bytes + total, count - total);
        if (length > 0) {
            total += static_cast<size_t>(length);
        } else if (length < 0 && errno == EINTR) {
            continue;
        } else {
            result = length < 0 || ended_before_its_size(in) ? input_failed : input_ended;
            break;
        }
    }
    *got = total;
    return result;
}

int64_t input_size(const input_file *in) { return in->size_at_open; }

#ifndef _WIN32

// ============================================================================
// Linux
// ============================================================================

namespace {

bool is_kept_byte(wchar_t wc) { return wc >= kept_byte_base && wc <= kept_byte_base + 0xFF; }

// No locale could be loaded: the text goes out as UTF-8, encoded here.
bool encode_as_utf8 = false;

// The UTF-8 bytes of a character; 0 for one that has none (a surrogate).
size_t utf8_of(wchar_t wc, char *out) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

const char *current_argument() { return optarg; }

// Decodes bytes in the locale's encoding into text of at most text_size - 1
// characters, keeping each byte that does not decode.
void decode_bytes(const char *bytes, wchar_t *text, int text_size) {
    mbstate_t state{};
    size_t left = strlen(bytes);
    int count = 0;
    while (left > 0 && count < text_size - 1) {
        wchar_t wc = 0;
        size_t used = mbrtowc(&wc, bytes, left, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || is_kept_byte(wc)) {
            // Keep the byte losslessly and start afresh behind it.
            text[count++] = static_cast<wchar_t>(kept_byte_base + static_cast<unsigned char>(*bytes));
            bytes += 1;
            left -= 1;
            state = mbstate_t{};
            continue;
        }
        text[count++] = wc;
        bytes += used;
        left -= used;
    }
    text[count] = L'\0';
}

int saved_argc;
char **saved_argv;

// stdout stays byte-oriented for the whole run, so console lines and kept
// bytes of file names come out in order.
void write_encoded(FILE *stream, const wchar_t *line) {
    char bytes[line_size * MB_LEN_MAX];
    size_t count = encode_text(line, bytes, sizeof bytes);
    fwrite(bytes, 1, count, stream);
}

}  // namespace

static void write_console_line(const wchar_t *line) { write_encoded(stdout, line); }

void take_standard_handles() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: the one that is closed.
        const int null_device = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_device >= 0 && null_device != descriptor) {
            dup2(null_device, descriptor);
            close(null_device);
        }
    }
    signal(SIGPIPE, SIG_IGN);
}

// Glibc prints every non-ASCII character as '?' under the C locale; the
// console lines are Japanese, so a C or POSIX character type becomes C.UTF-8.
void set_program_locale() {
    setlocale(LC_ALL, "");
    // Numbers are data, written and read alike whatever the user's locale.
    setlocale(LC_NUMERIC, "C");
    const char *ctype = setlocale(LC_CTYPE, nullptr);
    if (ctype == nullptr || strcmp(ctype, "C") == 0 || strcmp(ctype, "POSIX") == 0)
        encode_as_utf8 = setlocale(LC_CTYPE, "C.UTF-8") == nullptr;
}

void start_options(int argc, char **argv) {
    saved_argc = argc;
    saved_argv = argv;
}

int next_option(const char *letters) { return getopt(saved_argc, saved_argv, letters); }

void option_text(wchar_t *field) { decode_argument(current_argument(), field); }

// getopt has moved the words that are no options behind the options, in
// their order, those behind "--" last; optind is at the first of them.
bool first_stray_word(wchar_t *field) {
    if (optind >= saved_argc) return false;
    decode_argument(saved_argv[optind], field);
    return true;
}

const wchar_t *own_name(const wchar_t *path) {
    const wchar_t *slash = wcsrchr(path, L'/');
    return slash == nullptr ? path : slash + 1;
}

void decode_argument(const char *argument, wchar_t *field) { decode_bytes(argument, field, text_characters + 1); }

size_t encode_text(const wchar_t *text, char *out, size_t out_size) {
    mbstate_t state{};
    size_t count = 0;
    char piece[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        size_t length;
        if (is_kept_byte(*text)) {
            piece[0] = static_cast<char>(*text - kept_byte_base);
            length = 1;
        } else if (encode_as_utf8) {
            length = utf8_of(*text, piece);
            if (length == 0) {
                piece[0] = '?';
                length = 1;
            }
        } else {
            length = wcrtomb(piece, *text, &state);
            if (length == static_cast<size_t>(-1)) {
                piece[0] = '?';
                length = 1;
                state = mbstate_t{};
            }
        }
        if (count + length >= out_size) break;
        memcpy(out + count, piece, length);
        count += length;
    }
    // Back to the initial shift state, for stateful encodings.
    size_t length = wcrtomb(piece, L'\0', &state);
    if (length != static_cast<size_t>(-1) && length > 1 && count + length - 1 < out_size) {
        memcpy(out + count, piece, length - 1);
        count += length - 1;
    }
    out[count] = '\0';
    return count;
}

void chunk_id_text(const char *id, wchar_t *text) { decode_bytes(id, text, chunk_id_text_size); }

size_t text_units(const wchar_t *text, size_t characters) {
    size_t units = 0;
    while (units < characters && text[units] != L'\0') ++units;
    return units;
}

FILE *open_by_name(const wchar_t *name, const char *mode) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    return fopen(path, mode);
}

// "-" is standard input. A folder is refused here: Linux opens one, and then
// fails every read of it.
bool open_input(const wchar_t *name, input_file *in) {
    if (wcscmp(name, L"-") == 0) {
        input_on_descriptor(STDIN_FILENO, in);
        return true;
    }
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    const int descriptor = open(path, O_RDONLY);
    if (descriptor < 0) return false;
    struct stat file;
    if (fstat(descriptor, &file) == 0 && S_ISDIR(file.st_mode)) {
        close(descriptor);
        return false;
    }
    input_on_descriptor(descriptor, in);
    in->owned = true;
    return true;
}

void input_on_descriptor(int descriptor, input_file *in) {
    struct stat file;
    const bool regular = fstat(descriptor, &file) == 0 && S_ISREG(file.st_mode);
    in->descriptor = descriptor;
    in->owned = false;
    in->seekable = lseek(descriptor, 0, SEEK_CUR) >= 0;
    in->regular = regular;
    in->size_at_open = regular ? static_cast<int64_t>(file.st_size) : -1;
}

void close_input(input_file *in) {
    if (in->owned) close(in->descriptor);
}

// The plain read(), so that a library loaded ahead of the C library sees it.
static int64_t system_read(int descriptor, unsigned char *bytes, size_t count) {
    return read(descriptor, bytes, count);
}

// Only a regular file can be overwritten by mistake; stat follows a symbolic
// link to what it names.
bool is_input_file(const input_file *in, const wchar_t *name) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    struct stat input, named;
    return fstat(in->descriptor, &input) == 0 && S_ISREG(input.st_mode) && stat(path, &named) == 0 &&
           input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

int64_t input_position(const input_file *in) {
    return in->seekable ? static_cast<int64_t>(lseek(in->descriptor, 0, SEEK_CUR)) : -1;
}

bool seek_ahead(input_file *in, uint64_t distance) {
    return lseek(in->descriptor, static_cast<off_t>(distance), SEEK_CUR) >= 0;
}

#else

// ============================================================================
// Windows
// ============================================================================

// The C runtime's split of the UTF-16 command line into words, the one its
// wide start-up calls for wmain (no wildcard expansion).
struct crt_startup_info {
    int new_mode;
};
extern "C" int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment, int expand_wildcards,
                              crt_startup_info *startup);

namespace {

int saved_argc;
wchar_t **saved_argv;
int next_word = 1;                 // the word the parser looks at
int first_stray = 0;               // the first word that is no option; 0: none met
int letter_at = 0;                 // within a group of letters such as -ar; 0: none open
const wchar_t *current = nullptr;  // the argument of the option just read

bool is_option_word(const wchar_t *word) { return word[0] == L'-' && word[1] != L'\0'; }

// getopt's complaint about the letter from `letter` to `after`; below.
void complain(const wchar_t *what, const wchar_t *letter, const wchar_t *after);

// Words that are not options stay where they are and are stepped over, which
// is what moving them behind the options amounts to when they are never
// read; POSIXLY_CORRECT stops at the first.
bool find_option_word() {
    bool in_order = _wgetenv(L"POSIXLY_CORRECT") != nullptr;
    while (next_word < saved_argc) {
        const wchar_t *word = saved_argv[next_word];
        if (wcscmp(word, L"--") == 0) {
            // The words behind it are no options, after those met before it.
            if (first_stray == 0 && next_word + 1 < saved_argc) first_stray = next_word + 1;
            next_word = saved_argc;
            return false;
        }
        if (is_option_word(word) || wcscmp(word, L"/?") == 0) return true;
        if (first_stray == 0) first_stray = next_word;
        if (in_order) return false;
        ++next_word;
    }
    return false;
}

// Bytes of a code page for a wide text, '?' for what the code page cannot
// hold, so that no line is ever cut. A surrogate pair is one character: no
// code page but UTF-8 holds one, so it becomes one '?'.
void write_in_code_page(FILE *stream, const wchar_t *line, UINT code_page) {
    wchar_t text[line_size];
    int length = 0;
    for (const wchar_t *p = line; *p != L'\0'; ++p) {
        bool pair = p[0] >= 0xD800 && p[0] <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF;
        if (pair && code_page != CP_UTF8) {
            text[length++] = L'?';
            ++p;
        } else {
            text[length++] = *p;
        }
    }
    if (length == 0) return;
    char bytes[line_size * 4];
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int count = WideCharToMultiByte(code_page, flags, text, length, bytes, sizeof bytes, nullptr, nullptr);
    // Some code pages (the ISO-2022 ones, UTF-7) take no flags at all.
    if (count <= 0 && flags != 0 && GetLastError() == ERROR_INVALID_FLAGS)
        count = WideCharToMultiByte(code_page, 0, text, length, bytes, sizeof bytes, nullptr, nullptr);
    if (count > 0) fwrite(bytes, 1, static_cast<size_t>(count), stream);
}

// Redirected lines are read where the console is: in its output code page
// (what chcp sets, and PowerShell's output encoding); with no console at all,
// in the ANSI code page.
UINT redirected_code_page() {
    const UINT console = GetConsoleOutputCP();
    return console != 0 ? console : GetACP();
}

// What Windows gives for bytes that a code page leaves unassigned (in 932:
// 0x80 as U+0080, 0xA0 and 0xFD to 0xFF as U+F8F0 to U+F8F3) and for
// user-defined characters, which no font shows: C1 controls and private use.
bool is_stand_in(wchar_t wc) { return (wc >= 0x80 && wc <= 0x9F) || (wc >= 0xE000 && wc <= 0xF8FF); }

// The text of `count` bytes when they are one character of the code page
// that converts back to the same bytes; its length (1, or 2 for a surrogate
// pair), else 0.
int ansi_character(UINT code_page, const char *bytes, int count, wchar_t *wide) {
    const int wide_length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes, count, wide, 2);
    if (wide_length <= 0 || is_stand_in(wide[0])) return 0;
    char back[8];
    BOOL lossy = FALSE;
    const bool utf8 = code_page == CP_UTF8;
    const int back_length = WideCharToMultiByte(code_page, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, wide_length,
                                                back, sizeof back, nullptr, utf8 ? nullptr : &lossy);
    if (back_length != count || lossy || memcmp(back, bytes, static_cast<size_t>(count)) != 0) return 0;
    return wide_length;
}

bool stdout_is_console(HANDLE *console) {
    DWORD mode;
    *console = GetStdHandle(STD_OUTPUT_HANDLE);
    return *console != INVALID_HANDLE_VALUE && GetConsoleMode(*console, &mode) != 0;
}

}  // namespace

// A process started without a standard handle has none to write to; the C
// runtime's stream is reopened on the null device, in order, so that each
// takes the lowest free number, its own where that is free.
void take_standard_handles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    FILE *const streams[3] = {stdin, stdout, stderr};
    for (int i = 0; i < 3; ++i) {
        const HANDLE handle = GetStdHandle(which[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && _fileno(streams[i]) >= 0) continue;
        freopen("NUL", i == 0 ? "rb" : "wb", streams[i]);
    }
}

void set_program_locale() {
    setlocale(LC_ALL, "");
    // Numbers are data, written and read alike whatever the user's locale.
    setlocale(LC_NUMERIC, "C");
}

void start_options(int, char **) {
    wchar_t **environment = nullptr;
    crt_startup_info startup = {0};
    __wgetmainargs(&saved_argc, &saved_argv, &environment, 0, &startup);
}

int next_option(const char *letters) {
    current = nullptr;
    if (letter_at == 0) {
        if (!find_option_word()) return -1;
        // A word that is exactly "/?" asks for the help, as Windows programs take it.
        if (wcscmp(saved_argv[next_word], L"/?") == 0) {
            ++next_word;
            return 'h';
        }
        letter_at = 1;
    }
    const wchar_t *word = saved_argv[next_word];
    const wchar_t *letter = word + letter_at;
    letter_at += static_cast<int>(text_units(letter, 1));
    const char *found =
        *letter < 0x80 && *letter != L':' ? strchr(letters, static_cast<char>(*letter)) : nullptr;
    bool takes_argument = found != nullptr && found[1] == ':';
    bool word_done = word[letter_at] == L'\0';
    if (takes_argument) {
        // The rest of the word, or else the next word, whatever it begins with.
        if (!word_done) {
            current = word + letter_at;
        } else if (next_word + 1 < saved_argc) {
            current = saved_argv[++next_word];
        }
        word_done = true;
    }
    if (word_done) {
        ++next_word;
        letter_at = 0;
    }
    if (found == nullptr) {
        complain(L"invalid option", letter, word + letter_at);
        return '?';
    }
    if (takes_argument && current == nullptr) {
        complain(L"option requires an argument", letter, word + letter_at);
        return '?';
    }
    return static_cast<unsigned char>(*found);
}

size_t text_units(const wchar_t *text, size_t characters) {
    size_t units = 0;
    for (size_t counted = 0; counted < characters && text[units] != L'\0'; ++counted) {
        const bool pair = text[units] >= 0xD800 && text[units] <= 0xDBFF && text[units + 1] >= 0xDC00 &&
                          text[units + 1] <= 0xDFFF;
        units += pair ? 2 : 1;
    }
    return units;
}

namespace {

void copy_argument(const wchar_t *argument, wchar_t *field) {
    const size_t count = text_units(argument, text_characters);
    wmemcpy(field, argument, count);
    field[count] = L'\0';
}

}  // namespace

void option_text(wchar_t *field) { copy_argument(current, field); }

bool first_stray_word(wchar_t *field) {
    if (first_stray == 0) return false;
    copy_argument(saved_argv[first_stray], field);
    return true;
}

const wchar_t *own_name(const wchar_t *path) {
    const wchar_t *name = path;
    for (const wchar_t *p = path; *p != L'\0'; ++p)
        if (*p == L'/' || *p == L'\\') name = p + 1;
    return name;
}

namespace {

// How much of the program's base name getopt's complaint shows: as on Linux,
// without the ".exe" that argv[0] carries on Windows (and 200 characters at
// most, so that the line always fits).
size_t program_name_length(const wchar_t *name) {
    size_t length = wcslen(name);
    if (length > 4 && _wcsicmp(name + length - 4, L".exe") == 0) length -= 4;
    return length < 200 ? length : 200;
}

// getopt's complaint, one whole line on standard error, in the console's
// code page when redirected: a letter the code page lacks is one '?'. The
// letter runs from `letter` to `after` (two units for a surrogate pair).
void complain(const wchar_t *what, const wchar_t *letter, const wchar_t *after) {
    const wchar_t *name = own_name(saved_argv[0]);
    wchar_t line[300];
    swprintf(line, sizeof line / sizeof line[0], L"%.*ls: %ls -- '%.*ls'\n",
             static_cast<int>(program_name_length(name)), name, what, static_cast<int>(after - letter), letter);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (error != INVALID_HANDLE_VALUE && GetConsoleMode(error, &mode) != 0) {
        DWORD written;
        WriteConsoleW(error, line, static_cast<DWORD>(wcslen(line)), &written, nullptr);
    } else {
        write_in_code_page(stderr, line, redirected_code_page());
    }
}

}  // namespace

// On a console the lines go out as UTF-16, whatever its code page.
static void write_console_line(const wchar_t *line) {
    HANDLE console;
    if (stdout_is_console(&console)) {
        fflush(stdout);
        DWORD written;
        WriteConsoleW(console, line, static_cast<DWORD>(wcslen(line)), &written, nullptr);
    } else {
        write_in_code_page(stdout, line, redirected_code_page());
    }
}

// Each character of the ANSI code page, of one byte or more, that comes back
// as the same bytes; '?' for each byte that begins none (a byte the code page
// lacks, a lead byte without its trail byte).
void chunk_id_text(const char *id, wchar_t *text) {
    const UINT code_page = GetACP();
    const int id_length = static_cast<int>(strnlen(id, chunk_id_text_size - 1));
    int length = 0;
    int at = 0;
    while (at < id_length) {
        int used = 0;
        wchar_t wide[2];
        int wide_length = 0;
        for (int count = 1; count <= id_length - at && used == 0; ++count) {
            wide_length = ansi_character(code_page, id + at, count, wide);
            if (wide_length > 0) used = count;
        }
        if (used == 0) {
            text[length++] = L'?';
            at += 1;
            continue;
        }
        for (int k = 0; k < wide_length; ++k) text[length++] = wide[k];
        at += used;
    }
    text[length] = L'\0';
}

namespace {

bool starts_with(const wchar_t *text, const wchar_t *prefix) { return wcsncmp(text, prefix, wcslen(prefix)) == 0; }

}  // namespace

// Without a longPathAware manifest, or where the system's setting is off,
// only a "\\?\" name reaches past MAX_PATH; and such a name is taken as it
// is, so it must be full, with '\\' between its parts and no "." or "..".
bool system_path(const wchar_t *name, wchar_t *path, size_t size) {
    const bool prefixed = starts_with(name, L"\\\\?\\") || starts_with(name, L"\\\\.\\");
    wchar_t *const full = path + 8;  // room for "\\?\UNC\" ahead of it
    const DWORD room = size > 8 ? static_cast<DWORD>(size - 8) : 0;
    const DWORD length = prefixed ? 0 : GetFullPathNameW(name, room, full, nullptr);
    if (prefixed || length == 0 || length < MAX_PATH) {
        // Short enough, or for the system to refuse: the name as it was given.
        if (wcslen(name) >= size) return false;
        wcscpy(path, name);
        return true;
    }
    if (length >= room) return false;
    const bool share = starts_with(full, L"\\\\");
    const wchar_t *const prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const size_t prefix_length = wcslen(prefix);
    // A share's "\\server" keeps one of its two backslashes behind "UNC".
    const wchar_t *const rest = share ? full + 1 : full;
    wmemmove(path + prefix_length, rest, wcslen(rest) + 1);
    wmemcpy(path, prefix, prefix_length);
    return true;
}

FILE *open_by_name(const wchar_t *name, const char *mode) {
    wchar_t wide_mode[8];
    size_t i = 0;
    for (; mode[i] != '\0' && i + 1 < sizeof wide_mode / sizeof wide_mode[0]; ++i) wide_mode[i] = mode[i];
    wide_mode[i] = L'\0';
    wchar_t path[system_path_size];
    if (!system_path(name, path, system_path_size)) return nullptr;
    return _wfopen(path, wide_mode);
}

// "-" is standard input, read as bytes like any input. A folder is refused.
bool open_input(const wchar_t *name, input_file *in) {
    if (wcscmp(name, L"-") == 0) {
        _setmode(0, _O_BINARY);
        input_on_descriptor(0, in);
        return true;
    }
    wchar_t path[system_path_size];
    if (!system_path(name, path, system_path_size)) return false;
    const int descriptor = _wopen(path, _O_RDONLY | _O_BINARY);
    if (descriptor < 0) return false;
    struct _stati64 file;
    if (_fstati64(descriptor, &file) == 0 && (file.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(descriptor);
        return false;
    }
    input_on_descriptor(descriptor, in);
    in->owned = true;
    return true;
}

// Only a disk file has a position; a pipe or a console has none.
void input_on_descriptor(int descriptor, input_file *in) {
    struct _stati64 file;
    const bool regular = _fstati64(descriptor, &file) == 0 && (file.st_mode & _S_IFMT) == _S_IFREG;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    in->descriptor = descriptor;
    in->owned = false;
    in->seekable = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
    in->regular = regular;
    in->size_at_open = regular ? static_cast<int64_t>(file.st_size) : -1;
}

void close_input(input_file *in) {
    if (in->owned) _close(in->descriptor);
}

// _read counts in an int; the reads of the program are far smaller.
static int64_t system_read(int descriptor, unsigned char *bytes, size_t count) {
    const unsigned int length = count < INT_MAX ? static_cast<unsigned int>(count) : INT_MAX;
    return _read(descriptor, bytes, length);
}

// The same volume and file index is the same file, whatever the spelling of
// the name (letter case, short names, links).
bool is_input_file(const input_file *in, const wchar_t *name) {
    HANDLE input = reinterpret_cast<HANDLE>(_get_osfhandle(in->descriptor));
    BY_HANDLE_FILE_INFORMATION of_input, of_named;
    if (GetFileType(input) != FILE_TYPE_DISK || !GetFileInformationByHandle(input, &of_input)) return false;
    wchar_t path[system_path_size];
    if (!system_path(name, path, system_path_size)) return false;
    HANDLE named = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool found = GetFileInformationByHandle(named, &of_named) != 0;
    CloseHandle(named);
    return found && of_input.dwVolumeSerialNumber == of_named.dwVolumeSerialNumber &&
           of_input.nFileIndexHigh == of_named.nFileIndexHigh && of_input.nFileIndexLow == of_named.nFileIndexLow;
}

int64_t input_position(const input_file *in) {
    return in->seekable ? _lseeki64(in->descriptor, 0, SEEK_CUR) : -1;
}

bool seek_ahead(input_file *in, uint64_t distance) {
    return _lseeki64(in->descriptor, static_cast<int64_t>(distance), SEEK_CUR) >= 0;
}

#endif
