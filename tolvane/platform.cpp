// The Linux and the Windows side of what platform.h names. Linux keeps the C
// library's way (locale conversion, getopt, byte file names); Windows takes
// the command line as UTF-16, opens files by their wide names and encodes the
// console itself.
#include "platform.h"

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
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>
#endif

namespace {

// The memory line: written from bytes made ready at the start.
const wchar_t memory_line[] = L"メモリを確保できませんでした。\n";

// Longest text formatted at once: a job line with a 1023-character name, or a
// trim piece with a 1023-character text.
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
static void write_text_line(FILE *stream, const wchar_t *line);

// The system's own read and write calls, on each platform its own way.
static long read_part(int descriptor, unsigned char *bytes, size_t count);
static long write_part(int descriptor, const unsigned char *bytes, size_t count);

// A regular file read again is read as far as the size it had when it was
// first opened: bytes that came behind it meanwhile (a recording still being
// written, a file rewritten between the passes) are not taken.
read_status read_input(input_file *in, unsigned char *bytes, size_t count, size_t *got) {
    size_t wanted = count;
    if (in->regular && in->read_again) {
        const uint64_t left = in->size_at_open > in->position ? in->size_at_open - in->position : 0;
        if (wanted > left) wanted = static_cast<size_t>(left);
    }
    *got = 0;
    while (*got < wanted) {
        const long part = read_part(in->descriptor, bytes + *got, wanted - *got);
        if (part < 0) return read_failed;
        // A regular file that ends before its size at the open shrank under us.
        if (part == 0) return in->regular && in->position < in->size_at_open ? read_failed : read_end;
        *got += static_cast<size_t>(part);
        in->position += static_cast<uint64_t>(part);
    }
    return *got < count ? read_end : read_ok;
}

bool write_scratch(input_file *scratch, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        const long part = write_part(scratch->descriptor, bytes, count);
        if (part <= 0) return false;
        bytes += part;
        count -= static_cast<size_t>(part);
    }
    return true;
}

void console_print(const wchar_t *format, ...) {
    wchar_t line[line_size];
    va_list args;
    va_start(args, format);
    bool formatted = format_line(line, format, args);
    va_end(args);
    if (formatted) write_console_line(line);
}

void text_print(FILE *stream, const wchar_t *format, ...) {
    wchar_t line[line_size];
    va_list args;
    va_start(args, format);
    bool formatted = format_line(line, format, args);
    va_end(args);
    if (formatted) write_text_line(stream, line);
}

#ifndef _WIN32

// ============================================================================
// Linux
// ============================================================================

namespace {

bool is_kept_byte(wchar_t wc) { return wc >= kept_byte_base && wc <= kept_byte_base + 0xFF; }

// No locale could be loaded: the text goes out as UTF-8, encoded here.
bool encode_as_utf8 = false;

char memory_line_bytes[128];
size_t memory_line_size = 0;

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

static void write_text_line(FILE *stream, const wchar_t *line) { write_encoded(stream, line); }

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
    memory_line_size = encode_text(memory_line, memory_line_bytes, sizeof memory_line_bytes);
}

void print_memory_line() {
    fflush(stdout);
    if (write(STDOUT_FILENO, memory_line_bytes, memory_line_size) < 0) return;  // no console: nothing to do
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

void decode_argument(const char *argument, wchar_t *field) {
    mbstate_t state{};
    size_t left = strlen(argument);
    int count = 0;
    while (left > 0 && count < text_characters) {
        wchar_t wc = 0;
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

bool is_regular_file(const wchar_t *name) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// Page-aligned: the kernel copies into a misaligned buffer several times slower
// on some processors.
char *allocate_stream_buffer() { return static_cast<char *>(aligned_alloc(4096, stream_buffer_size)); }

void free_stream_buffer(char *buffer) { free(buffer); }

namespace {

// A descriptor as an input: a regular file with its size now and where it stands.
bool take_descriptor(int descriptor, input_file *in) {
    struct stat status;
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) return false;
    in->descriptor = descriptor;
    in->regular = S_ISREG(status.st_mode);
    in->size_at_open = in->regular ? static_cast<uint64_t>(status.st_size) : 0;
    const off_t at = in->regular ? lseek(descriptor, 0, SEEK_CUR) : 0;
    in->position = at > 0 ? static_cast<uint64_t>(at) : 0;
    in->read_again = false;
    return true;
}

// The folder part of a path: up to its last '/', or "." for a bare name.
void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        snprintf(folder, size, ".");
    } else {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        snprintf(folder, size, "%.*s", static_cast<int>(length), path);
    }
}

// Where the folder refuses unnamed files (some file systems do): a name of
// 16 random hexadecimal digits, made only if nothing stands there, a link
// neither, and removed at once.
int create_random_named_file(const char *folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char path[text_field_size * MB_LEN_MAX + 32];
        int length = snprintf(path, sizeof path, "%s/.tolvane-", folder);
        for (unsigned char byte : random) length += snprintf(path + length, sizeof path - length, "%02x", byte);
        const int descriptor = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor >= 0) {
            unlink(path);
            return descriptor;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

}  // namespace

// "-" is standard input. A folder is refused here: Linux opens one, and then
// fails every read of it.
bool open_input(const wchar_t *name, input_file *in) {
    if (wcscmp(name, L"-") == 0) return take_descriptor(STDIN_FILENO, in);
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    if (take_descriptor(descriptor, in)) return true;
    close(descriptor);
    return false;
}

void close_input(input_file *in) { close(in->descriptor); }

// One read call: the bytes it gave, 0 at the end, -1 for an error; an
// interrupted call is made again.
static long read_part(int descriptor, unsigned char *bytes, size_t count) {
    for (;;) {
        const ssize_t part = read(descriptor, bytes, count);
        if (part >= 0 || errno != EINTR) return static_cast<long>(part);
    }
}

bool seek_input(input_file *in, uint64_t offset) {
    if (lseek(in->descriptor, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
    in->position = offset;
    in->read_again = true;
    return true;
}

bool rewind_input(input_file *in) { return seek_input(in, 0); }

bool input_can_rewind(const input_file *in) { return lseek(in->descriptor, 0, SEEK_CUR) != -1; }

// Only a regular file can be overwritten by mistake; stat follows a symbolic
// link to what it names.
bool is_input_file(const input_file *in, const wchar_t *name) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(name, path, sizeof path);
    struct stat input, named;
    return fstat(in->descriptor, &input) == 0 && S_ISREG(input.st_mode) && stat(path, &named) == 0 &&
           input.st_dev == named.st_dev && input.st_ino == named.st_ino;
}

bool create_scratch_file(const wchar_t *beside, input_file *scratch) {
    char path[text_field_size * MB_LEN_MAX];
    encode_text(beside, path, sizeof path);
    char folder[sizeof path];
    folder_of(path, folder, sizeof folder);
    int descriptor = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0) descriptor = create_random_named_file(folder);
    if (descriptor < 0) return false;
    // Its size only grows while it is written: no end before a size to look for.
    *scratch = {descriptor, false, 0, 0, false};
    return true;
}

static long write_part(int descriptor, const unsigned char *bytes, size_t count) {
    for (;;) {
        const ssize_t part = write(descriptor, bytes, count);
        if (part >= 0 || errno != EINTR) return static_cast<long>(part);
    }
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

char memory_line_bytes[128];
int memory_line_size = 0;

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
    memory_line_size = WideCharToMultiByte(redirected_code_page(), 0, memory_line, -1, memory_line_bytes,
                                           sizeof memory_line_bytes, nullptr, nullptr);
    if (memory_line_size > 0) memory_line_size -= 1;  // the terminator
}

void print_memory_line() {
    HANDLE console;
    if (stdout_is_console(&console)) {
        DWORD written;
        WriteConsoleW(console, memory_line, static_cast<DWORD>(wcslen(memory_line)), &written, nullptr);
        return;
    }
    fflush(stdout);
    _write(_fileno(stdout), memory_line_bytes, static_cast<unsigned>(memory_line_size));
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

// A text file is for the editor, which reads the ANSI code page.
static void write_text_line(FILE *stream, const wchar_t *line) { write_in_code_page(stream, line, GetACP()); }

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

// The C runtime's stat refuses the '?' of a "\\?\" name: such a name, always
// that of a file on a disk, is asked of the system itself.
bool is_regular_file(const wchar_t *name) {
    wchar_t path[system_path_size];
    if (!system_path(name, path, system_path_size)) return false;
    if (wcscmp(path, name) != 0) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        return GetFileAttributesExW(path, GetFileExInfoStandard, &data) != 0 &&
               (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    }
    struct _stat64 status;
    return _wstat64(name, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}

char *allocate_stream_buffer() { return static_cast<char *>(_aligned_malloc(stream_buffer_size, 4096)); }

void free_stream_buffer(char *buffer) { _aligned_free(buffer); }

namespace {

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// A descriptor as an input: a file on a disk with its size now and where it stands.
bool take_descriptor(int descriptor, input_file *in) {
    LARGE_INTEGER length;
    in->descriptor = descriptor;
    in->regular = GetFileType(handle_of(descriptor)) == FILE_TYPE_DISK &&
                  GetFileSizeEx(handle_of(descriptor), &length) != 0;
    in->size_at_open = in->regular ? static_cast<uint64_t>(length.QuadPart) : 0;
    const long long at = in->regular ? _lseeki64(descriptor, 0, SEEK_CUR) : 0;
    in->position = at > 0 ? static_cast<uint64_t>(at) : 0;
    in->read_again = false;
    return true;
}

// The folder part of a path, with its last separator: "" for a bare name,
// which CreateFileW takes as the current folder.
size_t folder_length(const wchar_t *path) {
    size_t length = 0;
    for (size_t i = 0; path[i] != L'\0'; ++i)
        if (path[i] == L'\\' || path[i] == L'/' || (i == 1 && path[i] == L':')) length = i + 1;
    return length;
}

}  // namespace

// "-" is standard input, read as bytes like any input. A folder is refused:
// Windows opens none.
bool open_input(const wchar_t *name, input_file *in) {
    if (wcscmp(name, L"-") == 0) {
        _setmode(_fileno(stdin), _O_BINARY);
        return take_descriptor(_fileno(stdin), in);
    }
    wchar_t path[system_path_size];
    if (!system_path(name, path, system_path_size)) return false;
    const int descriptor = _wopen(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    return descriptor >= 0 && take_descriptor(descriptor, in);
}

void close_input(input_file *in) { _close(in->descriptor); }

// One read call: the bytes it gave, 0 at the end, -1 for an error.
static long read_part(int descriptor, unsigned char *bytes, size_t count) {
    return _read(descriptor, bytes, static_cast<unsigned>(count));
}

bool seek_input(input_file *in, uint64_t offset) {
    const long long at = static_cast<long long>(offset);
    if (_lseeki64(in->descriptor, at, SEEK_SET) != at) return false;
    in->position = offset;
    in->read_again = true;
    return true;
}

bool rewind_input(input_file *in) { return seek_input(in, 0); }

// A pipe or a console reports a position all the same: only a file on a disk can seek.
bool input_can_rewind(const input_file *in) { return GetFileType(handle_of(in->descriptor)) == FILE_TYPE_DISK; }

// The same volume and file index is the same file, whatever the spelling of
// the name (letter case, short names, links).
bool is_input_file(const input_file *in, const wchar_t *name) {
    HANDLE input = handle_of(in->descriptor);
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

// CREATE_NEW never opens what stands at the name, and no other process can
// open the file while it lives (no sharing); it goes when its handle closes.
bool create_scratch_file(const wchar_t *beside, input_file *scratch) {
    const size_t folder = folder_length(beside);
    for (int attempt = 0; attempt < 16; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        wchar_t name[text_field_size + 64];
        swprintf(name, sizeof name / sizeof name[0], L"%.*ls.tolvane-%08lx%016llx", static_cast<int>(folder), beside,
                 static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long long>(counter.QuadPart));
        wchar_t path[system_path_size];
        if (!system_path(name, path, system_path_size)) return false;
        HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return false;
        }
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(file);
            return false;
        }
        *scratch = {descriptor, false, 0, 0, false};
        return true;
    }
    return false;
}

static long write_part(int descriptor, const unsigned char *bytes, size_t count) {
    return _write(descriptor, bytes, static_cast<unsigned>(count));
}

#endif
