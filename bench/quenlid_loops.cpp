// Inner loop of quenlid: the silence scan of a data chunk in its reads of
// 512 KiB, in sample frames per second. The chunk is held in a file in memory
// (memfd) so that the figures are the scan's own, not the disk's.

#include "chapter_para.h"
#include "chapter_writer.h"
#include "silence_scan.h"
#include "wave_reader.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint32_t rate = 48000;
constexpr uint32_t avg_bytes_per_sec = rate * 4;
constexpr uint32_t chunk_frames = 10 * rate;  // 10 s
constexpr int32_t min_silence_ms = 200;

enum content { loud_audio, quiet_audio };

// Tones and noise under an envelope, with a 100 ms digital silence every
// second: the scan opens and closes silences but none is long enough for a
// chapter, so nothing is printed. Quiet audio stays within a few steps of 0,
// so single frames of two zero samples come often and groups need the
// frame-by-frame walk.
std::vector<unsigned char> make_chunk(content kind) {
    std::vector<unsigned char> chunk(size_t{chunk_frames} * 4);
    uint64_t seed = 7;
    double level = kind == loud_audio ? 12000.0 : 3.0;
    for (uint32_t f = 0; f < chunk_frames; ++f) {
        int16_t left = 0;
        int16_t right = 0;
        if (f % rate >= rate / 10) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            double noise = static_cast<double>(static_cast<int64_t>(seed) >> 40) / 8388608.0;
            double envelope = 0.3 + 0.7 * std::fabs(std::sin(f * 2.0 * M_PI / 24000.0));
            double tone = std::sin(f * 2.0 * M_PI * 440.0 / rate);
            left = static_cast<int16_t>(std::lrint(level * envelope * (0.7 * tone + 0.3 * noise)));
            right = static_cast<int16_t>(std::lrint(level * envelope * (0.5 * tone - 0.5 * noise)));
        }
        unsigned char *p = &chunk[size_t{f} * 4];
        p[0] = static_cast<unsigned char>(left);
        p[1] = static_cast<unsigned char>(static_cast<uint16_t>(left) >> 8);
        p[2] = static_cast<unsigned char>(right);
        p[3] = static_cast<unsigned char>(static_cast<uint16_t>(right) >> 8);
    }
    return chunk;
}

// Args: content, frames per read.
void silence_scan(benchmark::State &state) {
    std::vector<unsigned char> chunk = make_chunk(static_cast<content>(state.range(0)));
    uint32_t block_frames = static_cast<uint32_t>(state.range(1));
    const int descriptor = memfd_create("chunk", 0);
    FILE *chapter = fopen("/dev/null", "w");
    if (descriptor < 0 || chapter == nullptr ||
        write(descriptor, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
        state.SkipWithError("cannot make the input");
        return;
    }
    input_file in;
    input_on_descriptor(descriptor, &in);
    const wave_format format{pcm_format_tag, 2, avg_bytes_per_sec, 16};
    chapter_para para{};
    para.threshold = 0;
    para.min_silence_ms = min_silence_ms;
    para.position = 0;
    chapter_writer writer;
    start_chapter_file(&writer, chapter, plain_chapters);
    for (auto _ : state) {
        lseek(descriptor, 0, SEEK_SET);
        bool ok = scan_data_chunk(&in, chunk.size(), to_chunk_size, &format, &para, &writer,
                                  block_frames);
        if (!ok) {
            state.SkipWithError("scan failed");
            break;
        }
    }
    fclose(chapter);
    close(descriptor);
    int64_t frames = int64_t{chunk_frames} * state.iterations();
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * 4);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(silence_scan)
    ->ArgNames({"quiet", "frames_per_read"})
    ->Args({loud_audio, scan_block_frames})
    ->Args({quiet_audio, scan_block_frames})
    ->Args({loud_audio, 1});

BENCHMARK_MAIN();
