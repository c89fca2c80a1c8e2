// What differs between Linux and Windows, behind the same names on both. The
// functions live in platform.cpp; the rest of the program is the same on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- the process, locale, command line ---------------------------------------

// Called first: standard input, output and error that are closed get the
// null device, so that no file opened later takes their numbers; and a
// console that goes away (a pipe whose reader is gone: `| head`) ends no
// run: on Linux SIGPIPE is ignored, and a console write that fails is let go.
void take_standard_handles();

// Linux: the locale from the environment, with a C or POSIX character type
// turned into C.UTF-8 so that the Japanese lines can be encoded; where no
// locale can be loaded (no memory for it), the text is encoded as UTF-8 all
// the same. Windows: the user's locale; the console and the files are encoded
// explicitly. On both, numbers are written as in the C locale (LC_NUMERIC
// "C"). The memory line is made ready here.
void set_program_locale();

// The line for a failed allocation, from bytes made ready at the start:
// when nothing more can be allocated, it still comes out.
void print_memory_line();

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

// Every text from the command line is cut to text_characters characters. A
// field of text_field_size wide characters holds them and the terminator, on
// Windows (UTF-16) even when every one is a surrogate pair.
constexpr int text_characters = 1023;
constexpr int text_field_size = sizeof(wchar_t) == 2 ? 2 * text_characters + 1 : text_characters + 1;

// How many wide characters of `text` make up its first `characters`
// characters (all of it when it is shorter). Linux: one each. Windows: a
// surrogate pair counts as one character, and is never split.
size_t text_units(const wchar_t *text, size_t characters);

// The argument of the option just read, as text of at most 1023 characters
// (always terminated) in a field of text_field_size.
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

// The same formatting into a text file. Windows: the ANSI code page, which
// the editor reads, whatever the console's.
void text_print(FILE *stream, const wchar_t *format, ...);

// ---- output files -------------------------------------------------------------

// Opens a file by its wide name with an fopen mode.
FILE *open_by_name(const wchar_t *name, const char *mode);

// Whether the name is that of a regular file: one that can be looked into
// without taking what a pipe or device would give the core.
bool is_regular_file(const wchar_t *name);

// The 512 KiB buffers of the large streams, page-aligned; nullptr without
// memory (the run then ends with the memory line).
constexpr size_t stream_buffer_size = 0x80000;
char *allocate_stream_buffer();
void free_stream_buffer(char *buffer);

// ---- the input and the scratch file: read with read(), never mapped ------------

// How a read ended: every byte asked for came; the input ended first; or it
// failed: a read error, or a regular file that ended before the size it had
// when it was opened (it shrank under us). A pipe ends where it ends.
enum read_status { read_ok, read_end, read_failed };

// A file read with the system's own read call: a descriptor on Linux, a C
// runtime descriptor on Windows.
struct input_file {
    int descriptor;
    bool regular;           // a regular file (on Windows a file on a disk)
    uint64_t size_at_open;  // a regular file's size when it was opened
    uint64_t position;      // where the next read starts
    bool read_again;        // rewound: read no further than size_at_open
};

// Opens the input by its wide name; "-" is standard input (in binary mode on
// Windows). False when it cannot be opened or is a folder (which Linux
// opens, and then fails every read of).
bool open_input(const wchar_t *name, input_file *in);
void close_input(input_file *in);

// Reads `count` bytes into `bytes`, fewer only when the input ends or fails;
// *got tells how many came. A regular file read again ends at the size it
// had when it was opened, even if it has grown since. An interrupted read is
// taken up again; a read error is never retried.
read_status read_input(input_file *in, unsigned char *bytes, size_t count, size_t *got);

// Back to the first byte; false when the input cannot seek (a pipe).
bool rewind_input(input_file *in);

// To the byte at `offset`, which was read before; false when the input
// cannot seek.
bool seek_input(input_file *in, uint64_t offset);

// Whether the input can be rewound, asked without reading from it.
bool input_can_rewind(const input_file *in);

// True when a file of this name exists and is the input itself, however the
// name is spelt: the same device and inode on Linux, the same volume serial
// number and file index on Windows.
bool is_input_file(const input_file *in, const wchar_t *name);

// A scratch file in the folder of the file `beside` names, for reading and
// writing, that no name reaches and no other run can open: Linux O_TMPFILE,
// or where that is refused a random name made with O_EXCL|O_NOFOLLOW and
// removed at once; Windows CREATE_NEW with FILE_FLAG_DELETE_ON_CLOSE. Gone
// when it is closed, and when the process ends however it ends. False when
// the folder allows none.
bool create_scratch_file(const wchar_t *beside, input_file *scratch);

// Writes all `count` bytes to the scratch file; false when they do not all go.
bool write_scratch(input_file *scratch, const unsigned char *bytes, size_t count);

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
