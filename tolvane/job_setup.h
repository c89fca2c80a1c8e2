// The command line turned into the job record: options, checks, the output
// names, the delay in the input name, and the job lines.
#pragma once

#include "tlv_para.h"

// The help text; ends the process with status 1.
[[noreturn]] void usage();
void tlv_para_init(tlv_para *para);
// Reads the options of the command line given to start_options. A letter
// that is no option, an option without its argument, a number option whose
// value is no number, or a word that is no option ends the process with its
// line and status 1; -h prints the help the moment it is read.
void read_options(tlv_para *para);
// The value of a number option: an ASCII sign, then digits in base 0
// (decimal, 0x hex, leading-0 octal), full-width digits read as digits, and
// nothing before or after; clamped to the 32-bit range. False for any other text.
bool read_number(const wchar_t *text, int32_t *value);
// The rate of a -v text, "N" or "N/D" frames per second in decimal digits,
// each 1 to 1000000, in lowest terms; 0 frames for any other text.
video_rate video_rate_of(const wchar_t *text);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const tlv_para *para);
// Makes trim_name and aac_name from the -o base or from the input name.
void derive_output_names(tlv_para *para);
// Reads "delay<number>ms" out of the input file's own name into delay_ms,
// the last such, printing the delay lines; not for a transport stream.
void read_delay_from_name(tlv_para *para);
void print_job(const tlv_para *para);
