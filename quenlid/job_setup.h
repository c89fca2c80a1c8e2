// The command line turned into the job record: options, checks, the chapter
// file's name, the delay in the input name, and the job lines.
#pragma once

#include <cstdint>

#include "chapter_para.h"


// The help text; ends the process with status 1.
[[noreturn]] void usage();
void chapter_para_init(chapter_para *para);
// Reads the options of the command line given to start_options. A letter
// that is no option, an option without its argument, a number option whose
// value is no number, or a word that is no option ends the process with its
// line and status 1; -h prints the help the moment it is read.
void read_options(chapter_para *para);
// The value of a number option: an ASCII sign, then digits in base 0
// (decimal, 0x hex, leading-0 octal), full-width digits read as digits, and
// nothing before or after; clamped to the 32-bit range. False for any other text.
bool read_number(const wchar_t *text, int32_t *value);
// The form -f names: "plain", "ogm" or "ffmeta"; any other word is unknown.
chapter_form chapter_form_named(const wchar_t *word);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const chapter_para *para);
// out_name from in_name: the last '.' of the first 1011 characters and all
// behind it become "_chapter.txt".
void derive_out_name(chapter_para *para);
// Without -d, the delay of the input file's own name: the last "delay" that a
// number follows with "ms" right behind its digits, in either case.
void read_delay_from_name(chapter_para *para);
void print_job(const chapter_para *para);
