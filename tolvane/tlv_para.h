// tolvane: splits an ADTS AAC stream, or the audio of a transport stream, by
// channel configuration into trim text for a video editing script, and
// optionally into an AAC file of the target configuration's frames. The job
// record, which main fills and the core reads, and the core itself.
#pragma once

#include <cstdint>

#include "input_reader.h"
#include "platform.h"

// A video rate as `frames` frames in `ms` milliseconds, in lowest terms: 30 in
// 1001 for 30000/1001 frames per second.
struct video_rate {
    int64_t frames;
    int64_t ms;
};

// The form of the trim text (-f), chosen when the job is set up.
enum trim_form { trim_form_unknown, trim_form_avs, trim_form_vpy };

// Which pictures of a transport stream's video the trim numbers count (-c):
// those a decoder outputs, or every picture in the file.
enum picture_count { picture_count_unknown, picture_count_decoded, picture_count_all };

// The job, filled by main and only read by the core.
struct tlv_para {
    wchar_t in_name[text_field_size];    // input ADTS AAC file or transport stream
    wchar_t trim_name[text_field_size];  // trim text output (the -o base until names are made)
    wchar_t aac_name[text_field_size];   // AAC output
    wchar_t trim_s[text_field_size];     // written behind the first frame number of each trim
    wchar_t trim_e[text_field_size];     // written behind the last frame number of each trim
    int32_t aac_out;                     // 1: also write the AAC output
    int32_t channel;                     // target channel_configuration 0..8; -1: survey picks it
    int32_t delay_ms;                    // delay read from the input name, may be negative
    int32_t resync;                      // 1: skip damaged stretches of the stream (-r)
    int32_t pid;                         // PID of the audio in a transport stream; -1: the first
    trim_form form;                      // the form of the trim text (-f)
    video_rate video;                    // the trim numbers count in it (-v); 0 frames: not a rate
                                         // (not for a transport stream with video: its pictures count)
    picture_count count;                 // of a transport stream's pictures (-c)
};

// How a run of the core ends: run_failed after printing a failure line,
// run_done after the whole stream, run_target_absent after the whole stream
// when it held no frame of the target configuration (the line printed).
enum run_end { run_failed = 0, run_done = 1, run_target_absent = 2 };

// Opens the input (standard input for "-"), refuses an output that is the
// input itself and, without -t, an input that cannot be read twice, then
// runs the job on it. Returns a run_end. Always closes and frees what it opened.
int tolvane(const tlv_para *para);

// The job on an input already open behind `input`: a transport stream is
// told from ADTS by its first bytes, then the survey (without -t) and the
// extraction run. The fuzz target hands it bytes in memory.
int run_job(input_reader *input, const tlv_para *para);
