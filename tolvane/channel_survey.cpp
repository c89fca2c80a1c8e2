// The survey pass: counts the frames of each channel configuration, logs each
// change and picks the target.
#include "tlv_para.h"

// The survey words its failed read "から", the extraction "からの": the two
// lines differ on purpose.
const wchar_t survey_read_failed_line[] = L"AACファイルから読み込みに失敗しました。\n";

namespace {

void print_change_line(uint64_t ms, int channel) {
    const clock_fields c = clock_of(low_32_bits(ms));
    console_print(L"%02d:%02d:%02d.%03d %dch\n", c.hours, c.minutes, c.seconds, c.millis, channel);
}

// The frame counts, and the configuration with the most frames (the lowest
// one on a tie) as the target.
int summarise_survey(const uint64_t *config_frames, survey_result *found) {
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
        return 0;
    }
    console_print(L"\n");
    return 1;
}

}  // namespace

int survey_channels(frame_walk *walk, survey_result *found) {
    uint64_t config_frames[8] = {};
    uint64_t frame_count = 0;
    int current_config = -1;
    found->rate_at_last_change = 0;
    adts_header header;
    for (;;) {
        const frame_result got = next_frame(walk, &header);
        if (got == frame_end) break;
        if (got == frame_broken) {
            console_print(broken_header_line);
            return 0;
        }
        if (got == frame_unread) {
            console_print(survey_read_failed_line);
            return 0;
        }
        if (got == frame_gap) {
            // Frames lost in reception count as frames of the configuration before them.
            if (current_config >= 0) config_frames[current_config] += walk->gap_frames;
            frame_count += walk->gap_frames;
            continue;
        }
        config_frames[header.channel_configuration] += 1;
        if (static_cast<int>(header.channel_configuration) != current_config) {
            current_config = static_cast<int>(header.channel_configuration);
            found->rate_at_last_change = header.sampling_frequency_index;
            print_change_line(stream_ms(frame_count, found->rate_at_last_change, walk->delay_ms),
                              current_config);
        }
        // The change line of a frame cut short is printed before the failure.
        if (got == frame_short) {
            console_print(survey_read_failed_line);
            return 0;
        }
        frame_count += 1;
    }
    return summarise_survey(config_frames, found);
}
