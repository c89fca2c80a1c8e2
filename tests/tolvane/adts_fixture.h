// Builds small ADTS streams for the tests. Bodies are filler bytes: the
// program never decodes them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One frame: a 7-byte header with the given fields and a body of filler bytes.
// aac_frame_length below 7 gives a header alone with that length field.
std::string adts_frame(unsigned channel_configuration, unsigned sampling_frequency_index = 3,
                       unsigned aac_frame_length = 24, unsigned char fill = 0x5A);

// count frames of one configuration; their bodies count up so that frames differ.
std::string adts_frames(int count, unsigned channel_configuration,
                        unsigned sampling_frequency_index = 3, unsigned aac_frame_length = 24);

// Offsets of the frames of a stream, walked by their length fields up to the
// first header that does not fit or fails the syncword.
std::vector<size_t> adts_frame_starts(const std::string &stream);

// Where that walk stops: the size of the stream when it is whole frames.
size_t adts_whole_frames_end(const std::string &stream);
