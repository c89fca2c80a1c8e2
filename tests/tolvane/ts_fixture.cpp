// Transport streams for the tests; see ts_fixture.h.
#include "ts_fixture.h"

#include "adts_fixture.h"

std::string transport_stream_of(const std::string &adts) {
    ts_builder ts;
    ts.pat();
    ts.pmt({{0x0F, audio_pid}});
    const std::vector<size_t> starts = adts_frame_starts(adts);
    for (size_t i = 0; i < starts.size(); ++i) {
        // The last frame has no next start, so it takes everything up to the end of adts.
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : adts.size();
        // PTS rises by 1920 a frame: 90000, 91920, 93840.
        ts.pes(audio_pid, 0xC0, 90000 + static_cast<int64_t>(i) * frame_ticks, adts.substr(starts[i], end - starts[i]));
    }
    return ts.bytes;
}
