// The survey pass: counts the frames of each channel configuration, logs
// each change and picks the target.
#pragma once

#include <cstdint>

#include "frame_source.h"

// What the survey leaves for the extraction.
struct survey_result {
    int32_t target;                // the configuration with the most frames
    unsigned rate_at_last_change;  // sampling_frequency_index of the frame of the last change
    uint64_t target_frames;        // frames of the target read, lost ones not counted
};

// True done, false after a failure line.
bool survey_channels(frame_source *source, survey_result *found);
