// Inner loops of tolvane: the ADTS header test and decode, and the whole frame
// walk (header, then body) of the ADTS source, in frames per second. The
// stream is held in memory so that the figures are the loop's own, not the
// disk's.

#include "adts_source.h"
#include "input_reader.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr unsigned rate_index_48000 = 3;

void append_frame(std::vector<unsigned char> *stream, unsigned cfg, unsigned length,
                  uint64_t *seed) {
    unsigned char h[7] = {0xFF, 0xF1,
                          static_cast<unsigned char>((1u << 6) | (rate_index_48000 << 2) | (cfg >> 2)),
                          static_cast<unsigned char>(((cfg & 3u) << 6) | ((length >> 11) & 3u)),
                          static_cast<unsigned char>(length >> 3),
                          static_cast<unsigned char>(((length & 7u) << 5) | 0x1Fu), 0xFC};
    stream->insert(stream->end(), h, h + 7);
    for (unsigned i = 7; i < length; ++i) {
        *seed = *seed * 6364136223846793005ULL + 1442695040888963407ULL;
        stream->push_back(static_cast<unsigned char>(*seed >> 56));
    }
}

// Frames of 2 and 6 channels in stretches, lengths varying around 512 and
// 1024 bytes as in the long benchmark input. body_bytes false: header-only
// frames (length 7), which leave nothing but the header read and decode.
std::vector<unsigned char> make_stream(size_t frames, bool body_bytes) {
    std::vector<unsigned char> stream;
    uint64_t seed = 42;
    for (size_t f = 0; f < frames; ++f) {
        unsigned cfg = (f / 1000) % 2 == 0 ? 2 : 6;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        unsigned spread = static_cast<unsigned>(seed >> 55);  // 0..511
        unsigned length = body_bytes ? (cfg == 2 ? 256 + spread : 512 + 2 * spread) : 7;
        append_frame(&stream, cfg, length, &seed);
    }
    return stream;
}

void walk(benchmark::State &state, bool body_bytes) {
    std::vector<unsigned char> stream = make_stream(static_cast<size_t>(state.range(0)), body_bytes);
    uint64_t frames = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        input_reader reader;
        start_memory_reader(&reader, stream.data(), stream.size(), read_end);
        adts_source source = {&reader, false};
        source_frame frame;
        while (next_adts_frame(&source, &frame) == frame_ok) {
            sum += frame.header.channel_configuration + frame.header.aac_frame_length + frame.bytes[body_bytes ? 7 : 0];
            frames += 1;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(stream.size()) * state.iterations());
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// The header test and decode alone: a stream of 7-byte frames.
void adts_header_test_and_decode(benchmark::State &state) { walk(state, false); }

// One pass of the frame walk over realistic frames: header, then body.
void adts_frame_walk(benchmark::State &state) { walk(state, true); }

}  // namespace

BENCHMARK(adts_header_test_and_decode)->Arg(100000);
BENCHMARK(adts_frame_walk)->Arg(20000);

BENCHMARK_MAIN();
