// What differs between Linux and Windows, behind the same names on both. The
// functions live in platform.cpp; the rest of the program is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Every text from the command line is cut to text_characters characters. A
// field of text_field_size wide characters holds them and the terminator, on
// Windows (UTF-16) even when every one is a surrogate pair.
constexpr int text_characters = 1023;
constexpr int text_field_size = sizeof(wchar_t) == 2 ? 2 * text_characters + 1 : text_characters + 1;

// How many wide characters of `text` make up its first `characters`
// characters (all of it when it is shorter). Linux: one each. Windows: a
// surrogate pair counts as one character, and is never split.
size_t text_units(const wchar_t *text, size_t characters);

// ---- the process, locale, command line ---------------------------------------

// Called first: standard input, output and error that are closed get the
// null device, so that no file opened later takes their numbers; and a
// console that goes away (a pipe whose reader is gone: `| head`) ends no
// run: on Linux SIGPIPE is ignored, and a console write that fails is let go.
void take_standard_handles();

// Linux: the locale from the environment, with a C or POSIX character type
// turned into C.UTF-8 so that the Japanese lines can be encoded; where no
// locale can be loaded (no memory for it), the text is encoded as UTF-8 all
// the same. Windows: the user's locale; the console and the files are
// encoded explicitly. On both, numbers keep the C locale's form.
void set_program_locale();

// The command line, from main's arguments. Linux: those words, bytes in the
// locale's encoding. Windows: the words of the UTF-16 command line, split by
// the C runtime as it splits them for wmain; main's own words, in the ANSI
// code page, would have lost every character the code page lacks.
void start_options(int argc, char **argv);

// The next option letter of the command line, as getopt gives it: the letter,
// '?' after a complaint on standard error for a letter not in `letters` or a
// missing argument, -1 at the end. An option's argument is the next word even
// when it begins with '-'; words that are not options are moved behind the
// options, unless POSIXLY_CORRECT is set.
int next_option(const char *letters);

// The argument of the option just read, as text in a field of
// text_field_size (at most 1023 characters, always terminated).
void option_text(wchar_t *field);

// After the last option: the first word of the command line that is no
// option, those behind "--" last, as text like option_text's; false when
// there is none.
bool first_stray_word(wchar_t *field);

// The file's own name in a path: what follows its last '/' (on Windows its
// last '/' or '\\').
const wchar_t *own_name(const wchar_t *path);

// ---- console and text files ----------------------------------------------------

// Wide-character formatted output to the console. Linux: encoded in the
// locale's encoding. Windows: WriteConsoleW on a console, redirected, the
// console's output code page (the ANSI code page when there is no console),
// with '?' where a character does not fit.
void console_print(const wchar_t *format, ...);

// The id of a chunk (four bytes, or fewer before a zero byte) as text for a
// console line, in a field of chunk_id_text_size. Linux: the bytes come out
// as they are in the file, in any locale. Windows: read in the ANSI code page,
// each byte that is no character of it a '?'.
constexpr int chunk_id_text_size = 5;
void chunk_id_text(const char *id, wchar_t *text);

// ---- files ---------------------------------------------------------------------

// Opens a file by its wide name with an fopen mode.
FILE *open_by_name(const wchar_t *name, const char *mode);

// ---- the input -------------------------------------------------------------------

// The input is read with the system's read call on a descriptor, never
// through stdio and never mapped: Linux open, read and lseek; Windows the C
// runtime's _wopen, _read and _lseeki64, in binary mode. Whether it is a
// regular file, and its size then, are taken when it is opened: a regular
// file that ends before that size shrank while it was read, which is a
// failure, where a pipe simply ends where it ends.
struct input_file {
    int descriptor;
    bool owned;             // opened here, so closed by close_input; standard input is not
    bool seekable;          // has a position (not a pipe)
    bool regular;           // a regular file
    int64_t size_at_open;   // of a regular file, else -1
};

// Opens the input by its wide name; "-" is standard input, descriptor 0 (in
// binary mode on Windows). False when it cannot be opened or is a folder
// (which Linux opens, and then fails every read of).
bool open_input(const wchar_t *name, input_file *in);

// The input of a descriptor that is already open, standing where it stands;
// close_input leaves it open.
void input_on_descriptor(int descriptor, input_file *in);

void close_input(input_file *in);

// What a read got: every byte asked for; fewer, as the input ended there; or
// fewer, as a read failed or a regular file ended before its size at open.
enum read_result { got_all, input_ended, input_failed };

// Reads `count` bytes, in as many system reads as a pipe needs, and sets *got
// to the bytes read. An interrupted read is repeated; any other error ends
// the read at once.
read_result read_input(input_file *in, unsigned char *bytes, size_t count, size_t *got);

// True when a file of this name exists and is the input itself, however the
// name is spelt: the same device and inode on Linux, the same volume serial
// number and file index on Windows.
bool is_input_file(const input_file *in, const wchar_t *name);

// The input's position, or -1 when it has none (a pipe).
int64_t input_position(const input_file *in);

// The size of the input when it is a regular file, as it was at open; else -1.
int64_t input_size(const input_file *in);

// Moves a seekable input `distance` bytes on with a 64-bit seek; false when
// the seek fails.
bool seek_ahead(input_file *in, uint64_t distance);

// ---- Windows only: names past MAX_PATH -----------------------------------------

// The wide characters of the longest path Windows takes, and its terminator.
constexpr size_t system_path_size = 32768;

// The name as the system's file functions take it: as given while its full
// path is shorter than MAX_PATH; else that full path ('/' turned into '\\',
// "." and ".." resolved, a relative name put in the current folder) behind
// "\\?\" ("\\?\UNC\" for a share), which lifts the limit. A name that has
// "\\?\" or "\\.\" already stays as it is. False when the path does not
// fit in `size` wide characters.
bool system_path(const wchar_t *name, wchar_t *path, size_t size);

// ---- Linux only: arguments in another encoding ---------------------------------

// A byte that the locale cannot decode is kept as kept_byte_base + byte and
// given back as that byte wherever the text goes out. On Windows arguments
// arrive as UTF-16, and these are not used.
constexpr wchar_t kept_byte_base = 0xDC00;

// Decodes an argument into field, cut to 1023 characters.
void decode_argument(const char *argument, wchar_t *field);

// Encodes wide text in the locale's encoding: kept bytes come back as they
// were, a character without an encoding becomes '?', and the text ends in the
// initial shift state. Writes at most out_size - 1 bytes and a terminating
// zero; returns the count.
size_t encode_text(const wchar_t *text, char *out, size_t out_size);
