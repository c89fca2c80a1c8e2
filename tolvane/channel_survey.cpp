// The survey pass; see channel_survey.h.
#include "channel_survey.h"

#include "platform.h"
#include "stream_time.h"

namespace {

void print_change_line(uint64_t ms, int channel) {
    console_print(L"%ls %dch\n", clock_text_of(ms).text, channel);
}

// The frame counts, and the configuration with the most frames (the lowest
// one on a tie) as the target.
bool summarise_survey(const uint64_t *config_frames, survey_result *found) {
    console_print(L"走査結果 :");
    uint64_t best_count = 0;
    found->target = -1;
    for (int c = 0; c < 8; ++c) {
        if (config_frames[c] == 0) continue;
        console_print(L" %dch=%llu", c, static_cast<unsigned long long>(config_frames[c]));
        if (config_frames[c] > best_count) {
            found->target = c;
            best_count = config_frames[c];
        }
    }
    if (found->target == -1) {
        console_print(L"抽出チャンネルを特定できませんでした。\n");
        return false;
    }
    console_print(L"\n");
    return true;
}

}  // namespace

bool survey_channels(frame_source *source, survey_result *found) {
    uint64_t config_frames[8] = {};
    uint64_t frames_read[8] = {};
    int current_config = -1;
    found->rate_at_last_change = 0;
    source_frame frame;
    for (;;) {
        const frame_result got = next_frame(source, &frame);
        // Frames lost in reception count as frames of the configuration before them.
        if (current_config >= 0) config_frames[current_config] += frame.lost_frames;
        if (got == frame_end) break;
        if (got == frame_broken) {
            console_print(broken_header_line);
            return false;
        }
        if (got == frame_unread) {
            console_print(first_pass_read_failed_line);
            return false;
        }
        const int config = static_cast<int>(frame.header.channel_configuration);
        config_frames[config] += 1;
        frames_read[config] += 1;
        if (config != current_config) {
            current_config = config;
            found->rate_at_last_change = frame.header.sampling_frequency_index;
            print_change_line(stream_ms(frame.start, found->rate_at_last_change, source->delay_ms), current_config);
        }
        // The change line of a frame cut short is printed before the failure.
        if (got == frame_short) {
            console_print(first_pass_read_failed_line);
            return false;
        }
    }
    if (!summarise_survey(config_frames, found)) return false;
    found->target_frames = frames_read[found->target];
    return true;
}
