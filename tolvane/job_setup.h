// The command line turned into the job record: options, checks, the output
// names, the delay in the input name, and the job lines.
#pragma once

#include "tlv_para.h"

// The help text; ends the process with status 1.
[[noreturn]] void usage();
void tlv_para_init(tlv_para *para);
// Reads the options of the command line given to start_options.
void read_options(tlv_para *para);
// The rate of a -v text, "N" or "N/D" frames per second in decimal digits,
// each 1 to 1000000, in lowest terms; 0 frames for any other text.
video_rate video_rate_of(const wchar_t *text);
// Ends the process with status 1 after its line when the job cannot run.
void validate_job(const tlv_para *para);
// Makes trim_name and aac_name from the -o base or from the input name.
void derive_output_names(tlv_para *para);
// Reads "delay<number>ms" out of the input name into delay_ms, printing the
// delay lines; not for a transport stream.
void read_delay_from_name(tlv_para *para);
void print_job(const tlv_para *para);
