// libFuzzer target for tolvane's core. Input layout:
//   byte 0      target configuration: value % 10 - 1, so -1 (survey) to 8
//   byte 1      bit 0: -a (AAC output); bit 1: long trim_s / trim_e texts;
//               bit 2: -r (skip damage); bit 3: -f vpy; bits 4-5: the
//               video rate (see video_rates); bit 6: the input fails
//               behind its last byte, as a disk with a bad sector does
//   bytes 2-6   delay_ms: a mode byte and four value bytes (see pick_int32)
//   the rest    the ADTS stream, or a transport stream, handed to the job
//               from memory
#include "adts_header.h"
#include "fuzz_scratch.h"
#include "input_reader.h"
#include "job_setup.h"
#include "tlv_para.h"
#include "ts_packets.h"

#include <cwchar>
#include <string>

namespace {

// 30000/1001, 25, the rate with the largest products (999999) and the one
// with the largest remainder (1/1000000).
const video_rate video_rates[4] = {{30, 1001}, {1, 40}, {999999, 1000}, {1, 1000000000}};

// 1023 characters each, the longest a text field holds: one ASCII, one that
// takes three bytes per character in UTF-8.
void set_long_trim_texts(tlv_para *para) {
    for (int i = 0; i < text_field_size - 1; ++i) {
        para->trim_s[i] = L'+';
        para->trim_e[i] = L'\u3042';
    }
    para->trim_s[text_field_size - 1] = L'\0';
    para->trim_e[text_field_size - 1] = L'\0';
}

std::string read_whole_file(const std::string &path) {
    std::string bytes;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.append(chunk, got);
    fclose(file);
    return bytes;
}

// Bits [first, first + count) of a header, most significant bit first, read
// one bit at a time: a decode of its own, not the program's masks.
unsigned header_bits(const uint8_t *header, int first, int count) {
    unsigned value = 0;
    for (int bit = first; bit < first + count; ++bit)
        value = value << 1 | ((header[bit / 8] >> (7 - bit % 8)) & 1u);
    return value;
}

// Bit offsets of the fields in the 56-bit fixed header.
constexpr int syncword_at = 0, syncword_bits = 12;
constexpr int sampling_frequency_index_at = 18, sampling_frequency_index_bits = 4;
constexpr int channel_configuration_at = 23, channel_configuration_bits = 3;
constexpr int aac_frame_length_at = 30, aac_frame_length_bits = 13;

unsigned channel_configuration_of(const uint8_t *header) {
    return header_bits(header, channel_configuration_at, channel_configuration_bits);
}

unsigned frame_length_of(const uint8_t *header) {
    return header_bits(header, aac_frame_length_at, aac_frame_length_bits);
}

// The program's decode of the first header must say what the bits say.
void check_header_decode(const uint8_t *stream, size_t size) {
    if (size < 7) return;
    adts_header header{};
    const bool decoded = decode_adts_header(stream, &header);
    bool valid = header_bits(stream, syncword_at, syncword_bits) == 0xFFF && frame_length_of(stream) >= 7;
    bool agrees = decoded == valid;
    if (agrees && valid)
        agrees = header.sampling_frequency_index ==
                     header_bits(stream, sampling_frequency_index_at, sampling_frequency_index_bits) &&
                 header.channel_configuration == channel_configuration_of(stream) &&
                 header.aac_frame_length == frame_length_of(stream);
    if (!agrees) {
        fprintf(stderr, "header decode disagrees with the bits\n");
        abort();
    }
}

// The frames of one configuration, back to back, as a complete walk of the
// stream finds them; frame_starts gets the offset of each in the result.
std::string frames_of(const uint8_t *stream, size_t size, int channel,
                      std::basic_string<size_t> *frame_starts) {
    std::string frames;
    size_t at = 0;
    while (size - at >= 7) {
        const uint8_t *h = stream + at;
        size_t length = frame_length_of(h);
        if (static_cast<int>(channel_configuration_of(h)) == channel) {
            frame_starts->push_back(frames.size());
            frames.append(reinterpret_cast<const char *>(h), length);
        }
        at += length;
    }
    return frames;
}

// The configuration a complete survey picks: the one with the most frames,
// the lowest on a tie.
int most_frequent_configuration(const uint8_t *stream, size_t size) {
    uint64_t counts[8] = {};
    for (size_t at = 0; size - at >= 7 && frame_length_of(stream + at) >= 7;
         at += frame_length_of(stream + at))
        counts[channel_configuration_of(stream + at)] += 1;
    int best = -1;
    for (int c = 0; c < 8; ++c)
        if (counts[c] > 0 && (best == -1 || counts[c] > counts[best])) best = c;
    return best;
}

// After a complete run the AAC output holds the target's frames byte for
// byte; frames dropped for a negative delay are missing from its front.
void check_aac_output(const uint8_t *stream, size_t size, int channel, bool delay_was_negative,
                      const std::string &aac_path) {
    std::basic_string<size_t> frame_starts;
    std::string expected = frames_of(stream, size, channel, &frame_starts);
    std::string written = read_whole_file(aac_path);
    bool ok = written.size() <= expected.size() &&
              expected.compare(expected.size() - written.size(), written.size(), written) == 0;
    if (ok && written.size() != expected.size()) {
        size_t cut = expected.size() - written.size();
        ok = delay_was_negative &&
             (cut == expected.size() || frame_starts.find(cut) != std::basic_string<size_t>::npos);
    }
    if (!ok) {
        fprintf(stderr, "AAC output of %zu bytes is not the %zu bytes of configuration %d%s\n",
                written.size(), expected.size(), channel,
                delay_was_negative ? " less whole leading frames" : "");
        abort();
    }
}

// With -r the AAC output is frames that passed, back to back: each header
// passes the test and the last frame ends with the file.
void check_whole_frames(const std::string &aac_path) {
    std::string written = read_whole_file(aac_path);
    const auto *bytes = reinterpret_cast<const uint8_t *>(written.data());
    size_t at = 0;
    while (at < written.size()) {
        const uint8_t *h = bytes + at;
        bool passes = written.size() - at >= 7 && header_bits(h, syncword_at, syncword_bits) == 0xFFF &&
                      frame_length_of(h) >= 7 && frame_length_of(h) <= written.size() - at;
        if (!passes) {
            fprintf(stderr, "AAC output of %zu bytes: no whole frame at %zu\n", written.size(), at);
            abort();
        }
        at += frame_length_of(h);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_scratch::option_bytes options{data, size};
    tlv_para para;
    tlv_para_init(&para);
    para.channel = options.next() % 10 - 1;
    uint8_t flags = options.next();
    para.aac_out = flags & 1;
    para.resync = (flags >> 2) & 1;
    if (flags & 2) set_long_trim_texts(&para);
    if (flags & 8) para.form = trim_form_vpy;
    para.video = video_rates[(flags >> 4) & 3];
    if (flags & 0x80) para.count = picture_count_all;
    para.delay_ms = fuzz_scratch::pick_int32(&options, 0);

    const bool input_fails = (flags >> 6) & 1;
    std::string trim_path = fuzz_scratch::path_of("out_trim.txt");
    std::string aac_path = fuzz_scratch::path_of("out_trim.aac");
    unlink(trim_path.c_str());
    unlink(aac_path.c_str());
    fuzz_scratch::set_name(para.trim_name, text_field_size, trim_path);
    fuzz_scratch::set_name(para.aac_name, text_field_size, aac_path);

    check_header_decode(options.data, options.size);
    int fd_before = fuzz_scratch::lowest_free_fd();
    input_reader input;
    start_memory_reader(&input, options.data, options.size, input_fails ? read_failed : read_end);
    int result = run_job(&input, &para);
    fuzz_scratch::check_result(result, fd_before, "tolvane", run_target_absent);
    const bool transport_stream = transport_packet_size(options.data, options.size) != 0;
    if (result != run_failed && para.aac_out) {
        // The frames of a TS come out of its PES packets: whole ones.
        if (para.resync || transport_stream) {
            check_whole_frames(aac_path);
        } else {
            // A complete run without -r walked whole frames to the end.
            int target = para.channel != -1 ? para.channel
                                            : most_frequent_configuration(options.data, options.size);
            check_aac_output(options.data, options.size, target, para.delay_ms < 0, aac_path);
        }
    }
    return 0;
}
