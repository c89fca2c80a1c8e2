/*
 * Packs header fields into ADTS bits by hand, and reads the syncword and length back to walk a
 * stream frame by frame. Both walks share one check, which answers 0 for a frame they cannot step
 * over and so ends them.
 */
#include "adts_fixture.h"

std::string adts_frame(unsigned channel_configuration, unsigned sampling_frequency_index,
                       unsigned aac_frame_length, unsigned char fill) {
    std::string frame(7, '\0');
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xF1);  // MPEG-4, no CRC
    // The channel configuration's three bits straddle two bytes, the top one here and the other
    // two in the next. Configuration 2 with index 3 and length 24 gives 0x4C and 0x80.
    frame[2] = static_cast<char>(0x40 | (sampling_frequency_index << 2) |
                                 ((channel_configuration >> 2) & 1));
    frame[3] = static_cast<char>(((channel_configuration & 3) << 6) |
                                 ((aac_frame_length >> 11) & 3));
    frame[4] = static_cast<char>((aac_frame_length >> 3) & 0xFF);
    frame[5] = static_cast<char>(((aac_frame_length & 7) << 5) | 0x1F);
    frame[6] = static_cast<char>(0xFC);
    // The test keeps the unsigned subtraction from wrapping.
    if (aac_frame_length > 7) frame.append(aac_frame_length - 7, static_cast<char>(fill));
    return frame;
}

std::string adts_frames(int count, unsigned channel_configuration,
                        unsigned sampling_frequency_index, unsigned aac_frame_length) {
    std::string stream;
    for (int i = 0; i < count; ++i)
        stream += adts_frame(channel_configuration, sampling_frequency_index, aac_frame_length,
                             static_cast<unsigned char>(i));
    return stream;
}

namespace {

size_t frame_length_at(const std::string &stream, size_t at) {
    const auto *h = reinterpret_cast<const unsigned char *>(stream.data() + at);
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
    const size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
    // A length of 0 in the header would keep the walk in place forever, and one beyond the
    // remaining bytes would take it past the end, where the callers' size() - at wraps.
    return length < 7 || length > stream.size() - at ? 0 : length;
}

}  // namespace

std::vector<size_t> adts_frame_starts(const std::string &stream) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (size_t length; stream.size() - at >= 7 && (length = frame_length_at(stream, at)) > 0; at += length)
        starts.push_back(at);
    return starts;
}

size_t adts_whole_frames_end(const std::string &stream) {
    size_t at = 0;
    for (size_t length; stream.size() - at >= 7 && (length = frame_length_at(stream, at)) > 0; at += length) {
    }
    return at;
}
