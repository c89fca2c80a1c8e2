// The trims a recording should get, from the audio frames and the pictures a
// client lists. The audio timeline holds every frame at its pts, and in a gap
// of more than half a frame the frames lost there, of the configuration
// before the gap. The target is the configuration with the most frames; its
// runs are its maximal stretches on the timeline, from the pts of their first
// frame (t0) to the pts of the frame behind them (t1), or for a run that ends
// its part to the end of its last frame. A picture i of pts p_i is in the run
// where t0 <= p_i + d/2 < t1, and a run's trim goes from the first to the last
// picture number it holds; a run that holds none is left out.
#include "clients.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace {

struct timeline_frame {
    int64_t pts, ticks;
    int channels;
    bool lost;
    int part;
};

}  // namespace

expected_result expected_trims(const std::vector<audio_frame> &audio, const std::vector<shown_picture> &pictures,
                               int64_t twice_picture_ticks, int64_t second_part_from) {
    if (audio.empty() || pictures.empty()) throw std::runtime_error("no audio or no pictures");
    const auto part_of = [&](int64_t pts) { return pts >= second_part_from ? 1 : 0; };

    std::vector<timeline_frame> timeline;
    for (const audio_frame &a : audio) {
        const int part = part_of(a.pts);
        if (!timeline.empty() && timeline.back().part == part) {
            const timeline_frame before = timeline.back();
            const int64_t end = before.pts + before.ticks, gap = a.pts - end;
            if (2 * gap > before.ticks) {
                const int64_t lost = (gap + before.ticks / 2) / before.ticks;
                for (int64_t k = 0; k < lost; ++k)
                    timeline.push_back({end + k * before.ticks, before.ticks, before.channels, true, part});
            }
        }
        timeline.push_back({a.pts, a.ticks, a.channels, false, part});
    }

    std::map<int, size_t> counts;
    for (const timeline_frame &f : timeline) ++counts[f.channels];
    expected_result result;
    size_t most = 0;
    for (const auto &c : counts)
        if (c.second > most) {
            most = c.second;
            result.target = c.first;
        }
    for (const auto &c : counts)
        if (c.second == most && c.first != result.target) throw std::runtime_error("two configurations tie");

    const int64_t frame0 = pictures[0].pts;
    result.pictures = pictures.size();
    // Toward zero, as C++ divides.
    result.delay_ms = (audio[0].pts - frame0) / 90;

    for (size_t i = 0; i < timeline.size();) {
        if (timeline[i].channels != result.target) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < timeline.size() && timeline[end].channels == result.target && timeline[end].part == timeline[i].part)
            ++end;
        const int part = timeline[i].part;
        const int64_t t0 = timeline[i].pts;
        const int64_t t1 = end < timeline.size() && timeline[end].part == part
                               ? timeline[end].pts
                               : timeline[end - 1].pts + timeline[end - 1].ticks;
        int first = -1, last = -1;
        for (size_t p = 0; p < pictures.size(); ++p) {
            if (part_of(pictures[p].pts) != part) continue;
            const int64_t middle4 = 4 * pictures[p].pts + twice_picture_ticks;  // 4 (p + d/2)
            if (4 * t0 <= middle4 && middle4 < 4 * t1) {
                if (first < 0) first = static_cast<int>(p);
                last = static_cast<int>(p);
            }
        }
        if (first >= 0) {
            result.trims.push_back({first, last});
            for (size_t f = i; f < end; ++f) {
                const timeline_frame &frame = timeline[f];
                // Frames lost are not there to copy; frames of the first part
                // whose middle lies before frame 0 are dropped with the delay.
                const bool before_video = frame.part == 0 && 2 * frame.pts + frame.ticks <= 2 * frame0;
                if (!frame.lost && !before_video) ++result.aac_frames;
            }
        }
        i = end;
    }
    for (const auto &t : result.trims) {
        if (!result.trim_text.empty()) result.trim_text += "++";
        result.trim_text += "trim(" + std::to_string(t.first) + "," + std::to_string(t.second) + ")";
    }
    return result;
}
