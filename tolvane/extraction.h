// The extraction pass: the runs of the target configuration as console
// lines and trim elements, and with -a the AAC output of their frames.
#pragma once

#include <cstdint>

#include "channel_survey.h"
#include "frame_source.h"
#include "picture_store.h"
#include "tlv_para.h"

struct delay_skip {
    int64_t skip_frames;  // leading frames to drop
    int32_t carry;        // residual in milliseconds
};

// Turns a negative delay into whole frames to drop and a residual, at a rate in Hz.
delay_skip absorb_negative_delay(int32_t delay_ms, int32_t rate);

struct run_numbers {
    int64_t start_ms;
    uint64_t length_ms;
    int64_t video_start;
    int64_t video_end;
    int32_t carry;  // carry after this run
};

// Times and trim frame numbers of a run of frames [run_start, frame_count) at
// a sampling rate in Hz, counted in video frames at `video`. carry is the
// remainder carried in; it is only advanced with aac_out.
run_numbers measure_run(int64_t run_start, uint64_t frame_count, int32_t rate, int32_t delay_ms,
                        int32_t carry, bool aac_out, video_rate video);

// Second pass: writes the runs of the target configuration. survey is what
// the survey found, or nullptr when -t gave the target; after a survey the
// source is read again from its first frame. pictures: a transport stream's
// video, whose pictures the trims then count; nullptr: the trims count
// video frames at the -v rate from the times. Returns a run_end.
int extract_channel(frame_source *source, const tlv_para *para, const survey_result *survey,
                    picture_store *pictures);
