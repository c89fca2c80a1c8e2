// Writes the large benchmark inputs: a PCM WAVE (16-bit stereo, 16-bit 5.1
// or 32-bit float stereo) with a stretch of digital silence every 30 s
// between passages of loud audio, and an ADTS
// AAC stream whose channel configuration switches between 2 and 6 every
// 15 minutes. No encoder is needed: the ADTS headers are valid, the bodies are
// arbitrary bytes (the programs never decode them). The output is the same
// for the same arguments on every run.
//
//   bench_make_inputs wave|wave51|wavef32 OUT SECONDS
//   bench_make_inputs adts OUT SECONDS

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t sample_rate = 48000;
constexpr size_t out_block_size = 1 << 20;

// Small deterministic generator (xorshift64*): arbitrary bytes and noise.
struct random_state {
    uint64_t s;
};

uint64_t next_random(random_state *r) {
    r->s ^= r->s >> 12;
    r->s ^= r->s << 25;
    r->s ^= r->s >> 27;
    return r->s * 0x2545F4914F6CDD1DULL;
}

// Uniform in [0, 1).
double random_unit(random_state *r) { return static_cast<double>(next_random(r) >> 11) * 0x1.0p-53; }

// Output through one large block, so that writing is never the slow part.
struct block_writer {
    FILE *file;
    unsigned char *block;
    size_t used;
    bool failed;
};

void flush_block(block_writer *w) {
    if (w->used != 0 && fwrite(w->block, 1, w->used, w->file) != w->used) w->failed = true;
    w->used = 0;
}

void put_bytes(block_writer *w, const void *bytes, size_t count) {
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (count > 0) {
        size_t room = out_block_size - w->used;
        size_t n = count < room ? count : room;
        memcpy(w->block + w->used, p, n);
        w->used += n;
        p += n;
        count -= n;
        if (w->used == out_block_size) flush_block(w);
    }
}

void put_le16(block_writer *w, uint32_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    put_bytes(w, b, 2);
}

void put_le32(block_writer *w, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    put_bytes(w, b, 4);
}

// ---- WAVE ------------------------------------------------------------------

constexpr uint32_t silence_period_s = 30;

// One "note" of the loud passages: two partials per channel and some noise
// under an attack/decay envelope, so that the level moves between quiet and
// loud like speech or music does.
struct note {
    uint32_t frames;    // length of the note
    double cos_step[2], sin_step[2];  // rotation per frame of the two partials
    double re[2], im[2];              // partial phasors
    double peak;        // envelope peak, full scale 1
    double noise;       // noise level relative to the peak
    double pan;         // 0 left .. 1 right
};

void start_note(random_state *r, note *n) {
    n->frames = static_cast<uint32_t>(sample_rate * (0.15 + 0.6 * random_unit(r)));
    for (int p = 0; p < 2; ++p) {
        double hz = 80.0 * std::pow(2.0, 6.0 * random_unit(r));  // 80 Hz .. 5 kHz
        double step = 2.0 * M_PI * hz / sample_rate;
        n->cos_step[p] = std::cos(step);
        n->sin_step[p] = std::sin(step);
        n->re[p] = 1.0;
        n->im[p] = 0.0;
    }
    // Mostly loud, now and then a quiet passage far below full scale.
    n->peak = random_unit(r) < 0.15 ? 0.002 + 0.01 * random_unit(r) : 0.2 + 0.7 * random_unit(r);
    n->noise = 0.05 + 0.25 * random_unit(r);
    n->pan = 0.2 + 0.6 * random_unit(r);
}

int16_t clip_sample(double v) {
    if (v > 32767.0) return 32767;
    if (v < -32768.0) return -32768;
    return static_cast<int16_t>(std::lrint(v));
}

// Digital silence of 0.4 .. 1.6 s at the start of every 30 s period (not at
// the very start of the file, where a recording begins with sound).
uint32_t silence_frames_of_period(uint64_t period) {
    random_state r = {0x9E3779B97F4A7C15ULL ^ (period * 0xBF58476D1CE4E5B9ULL)};
    next_random(&r);
    return static_cast<uint32_t>(sample_rate * (0.4 + 1.2 * random_unit(&r)));
}

// The layouts of the WAVE inputs.
enum wave_layout { stereo_16, surround_16, stereo_float };

void put_sample(block_writer *w, wave_layout layout, double v) {
    if (layout == stereo_float) {
        const float f = static_cast<float>(v / 32768.0);
        uint32_t bits;
        memcpy(&bits, &f, sizeof bits);
        put_le32(w, bits);
    } else {
        put_le16(w, static_cast<uint16_t>(clip_sample(v)));
    }
}

// 5.1 is the stereo pair, a centre of both, and the rest quieter.
void put_frame(block_writer *w, wave_layout layout, double left, double right) {
    put_sample(w, layout, left);
    put_sample(w, layout, right);
    if (layout != surround_16) return;
    put_sample(w, layout, (left + right) / 2);
    put_sample(w, layout, left * 0.2);
    put_sample(w, layout, right * 0.5);
    put_sample(w, layout, left * 0.5);
}

bool write_wave(block_writer *w, uint64_t seconds, wave_layout layout) {
    const uint32_t channels = layout == surround_16 ? 6 : 2;
    const uint32_t bits = layout == stereo_float ? 32 : 16;
    const uint32_t frame_bytes = channels * bits / 8;
    uint64_t total_frames = seconds * sample_rate;
    uint64_t data_bytes = total_frames * frame_bytes;
    if (data_bytes > 0xFFFFFFFFULL - 36) {
        fprintf(stderr, "bench_make_inputs: a WAVE of %llu s does not fit in RIFF\n",
                static_cast<unsigned long long>(seconds));
        return false;
    }
    put_bytes(w, "RIFF", 4);
    put_le32(w, static_cast<uint32_t>(36 + data_bytes));
    put_bytes(w, "WAVE", 4);
    put_bytes(w, "fmt ", 4);
    put_le32(w, 16);
    put_le16(w, layout == stereo_float ? 3 : 1);  // float or PCM
    put_le16(w, channels);
    put_le32(w, sample_rate);
    put_le32(w, sample_rate * frame_bytes);  // average bytes per second
    put_le16(w, frame_bytes);                // block align
    put_le16(w, bits);
    put_bytes(w, "data", 4);
    put_le32(w, static_cast<uint32_t>(data_bytes));

    random_state r = {0x243F6A8885A308D3ULL};
    note n;
    start_note(&r, &n);
    uint32_t in_note = 0;
    uint64_t period_frames = uint64_t{silence_period_s} * sample_rate;
    uint64_t period = 0;
    uint64_t offset = 0;
    uint32_t silence = 0;  // the first period starts with sound
    for (uint64_t f = 0; f < total_frames; ++f, ++offset) {
        if (offset == period_frames) {
            period += 1;
            offset = 0;
            silence = silence_frames_of_period(period);
        }
        if (offset < silence) {
            put_frame(w, layout, 0, 0);
            continue;
        }
        if (in_note == n.frames) {
            start_note(&r, &n);
            in_note = 0;
        }
        // Quick attack, exponential-like decay.
        double t = static_cast<double>(in_note) / n.frames;
        double env = t < 0.05 ? t / 0.05 : 1.0 - 0.8 * (t - 0.05) / 0.95;
        env *= n.peak * 32767.0;
        double tone = 0.0;
        for (int p = 0; p < 2; ++p) {
            double re = n.re[p] * n.cos_step[p] - n.im[p] * n.sin_step[p];
            double im = n.re[p] * n.sin_step[p] + n.im[p] * n.cos_step[p];
            n.re[p] = re;
            n.im[p] = im;
            tone += (p == 0 ? 0.6 : 0.3) * im;
        }
        double noise_l = (random_unit(&r) * 2.0 - 1.0) * n.noise;
        double noise_r = (random_unit(&r) * 2.0 - 1.0) * n.noise;
        // Whole steps as in 16 bits, so that every layout holds the same audio.
        double left = clip_sample(env * (1.0 - n.pan) * 2.0 * (tone + noise_l) * 0.7);
        double right = clip_sample(env * n.pan * 2.0 * (tone + noise_r) * 0.7);
        put_frame(w, layout, left, right);
        in_note += 1;
    }
    return true;
}

// ---- ADTS ------------------------------------------------------------------

constexpr uint32_t samples_per_frame = 1024;
constexpr uint32_t switch_period_s = 15 * 60;
constexpr unsigned rate_index_48000 = 3;
constexpr unsigned profile_lc = 1;  // profile field: object type 2 (AAC LC) minus 1

// 7-byte header without CRC: MPEG-4, layer 0, buffer fullness 0x7FF (VBR),
// one raw data block.
void put_adts_header(block_writer *w, unsigned channel_configuration, unsigned length) {
    unsigned char h[7];
    h[0] = 0xFF;
    h[1] = 0xF1;
    h[2] = static_cast<unsigned char>((profile_lc << 6) | (rate_index_48000 << 2) |
                                      (channel_configuration >> 2));
    h[3] = static_cast<unsigned char>(((channel_configuration & 3) << 6) | ((length >> 11) & 3));
    h[4] = static_cast<unsigned char>(length >> 3);
    h[5] = static_cast<unsigned char>(((length & 7) << 5) | 0x1F);
    h[6] = 0xFC;
    put_bytes(w, h, 7);
}

// Frame lengths like a VBR encoder's around 192 kbit/s for stereo and
// 384 kbit/s for 5.1, with the odd larger frame at a transient.
unsigned frame_length_for(random_state *r, unsigned channel_configuration) {
    double mean = channel_configuration == 2 ? 512.0 : 1024.0;
    double spread = (random_unit(r) + random_unit(r) + random_unit(r) - 1.5) * 0.5;  // ~ +-0.75
    double scale = 1.0 + spread;
    if (random_unit(r) < 0.02) scale *= 1.6;
    unsigned length = static_cast<unsigned>(mean * scale);
    if (length < 64) length = 64;
    if (length > 8191) length = 8191;
    return length;
}

bool write_adts(block_writer *w, uint64_t seconds) {
    uint64_t total_frames = seconds * sample_rate / samples_per_frame;
    random_state r = {0x13198A2E03707344ULL};
    unsigned char body[8192];
    for (uint64_t f = 0; f < total_frames; ++f) {
        uint64_t second = f * samples_per_frame / sample_rate;
        unsigned cfg = (second / switch_period_s) % 2 == 0 ? 2 : 6;
        unsigned length = frame_length_for(&r, cfg);
        put_adts_header(w, cfg, length);
        unsigned body_size = length - 7;
        for (unsigned i = 0; i < body_size; i += 8) {
            uint64_t v = next_random(&r);
            memcpy(body + i, &v, 8);
        }
        put_bytes(w, body, body_size);
    }
    return true;
}

// ---- transport stream ----------------------------------------------------------
//
// A recording as a receiver writes it, mostly video: PAT and PMT every 0.1 s,
// MPEG-2 pictures at 30000/1001 (an I picture every 15, about 5.8 Mbit/s of
// arbitrary bytes behind the picture header), and the ADTS stream above, one
// frame per PES, 100 ms behind the video.

constexpr int ts_pmt_pid = 0x1000, ts_video_pid = 0x0100, ts_audio_pid = 0x0110;
constexpr unsigned video_bytes_per_picture = 24000;

struct ts_writer {
    block_writer *w;
    random_state r;
    unsigned cc[0x2000];
};

uint32_t psi_crc(const unsigned char *bytes, size_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint32_t>(bytes[i]) << 24;
        for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Packets of one PES or section; the last one is filled up with adaptation stuffing.
void put_ts_payload(ts_writer *t, int pid, const unsigned char *data, size_t size) {
    for (size_t at = 0; at < size || at == 0; at += 184) {
        unsigned char p[188];
        const size_t part = size - at < 184 ? size - at : 184;
        p[0] = 0x47;
        p[1] = static_cast<unsigned char>((at == 0 ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<unsigned char>(pid);
        size_t head = 4;
        if (part < 184) {
            p[3] = static_cast<unsigned char>(0x30 | t->cc[pid]);
            p[4] = static_cast<unsigned char>(183 - part);
            if (part < 183) {
                p[5] = 0;
                memset(p + 6, 0xFF, 183 - part - 1);
            }
            head = 188 - part;
        } else {
            p[3] = static_cast<unsigned char>(0x10 | t->cc[pid]);
        }
        t->cc[pid] = (t->cc[pid] + 1) & 0x0F;
        memcpy(p + head, data + at, part);
        put_bytes(t->w, p, 188);
        if (size == 0) break;
    }
}

void put_section(ts_writer *t, int pid, unsigned char *s, size_t size_without_crc) {
    const uint32_t crc = psi_crc(s + 1, size_without_crc - 1);  // s[0] is the pointer field
    for (int i = 0; i < 4; ++i) s[size_without_crc + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
    put_ts_payload(t, pid, s, size_without_crc + 4);
}

void put_tables(ts_writer *t) {
    unsigned char pat[] = {0, 0x00, 0xB0, 13, 0, 1, 0xC1, 0, 0, 0, 1, 0xE0 | (ts_pmt_pid >> 8), ts_pmt_pid & 0xFF,
                           0, 0, 0, 0};
    put_section(t, 0, pat, sizeof pat - 4);
    unsigned char pmt[] = {0, 0x02, 0xB0, 23, 0, 1, 0xC1, 0, 0, 0xE0 | (ts_video_pid >> 8), ts_video_pid & 0xFF, 0xF0, 0,
                           0x02, 0xE0 | (ts_video_pid >> 8), ts_video_pid & 0xFF, 0xF0, 0,
                           0x0F, 0xE0 | (ts_audio_pid >> 8), ts_audio_pid & 0xFF, 0xF0, 0, 0, 0, 0, 0};
    put_section(t, ts_pmt_pid, pmt, sizeof pmt - 4);
}

// A PES header with a PTS in front of size bytes of payload; its length.
size_t pes_header(unsigned char *h, int stream_id, uint64_t pts, size_t size) {
    const size_t length = size + 8;
    const unsigned char header[14] = {0, 0, 1, static_cast<unsigned char>(stream_id),
                                      static_cast<unsigned char>(length > 0xFFFF ? 0 : length >> 8),
                                      static_cast<unsigned char>(length > 0xFFFF ? 0 : length),
                                      0x80, 0x80, 5,
                                      static_cast<unsigned char>(0x21 | ((pts >> 29) & 0x0E)),
                                      static_cast<unsigned char>(pts >> 22),
                                      static_cast<unsigned char>(((pts >> 14) & 0xFE) | 1),
                                      static_cast<unsigned char>(pts >> 7),
                                      static_cast<unsigned char>(((pts << 1) & 0xFE) | 1)};
    memcpy(h, header, sizeof header);
    return sizeof header;
}

void put_picture(ts_writer *t, unsigned char *pes, uint64_t n, uint64_t pts) {
    size_t at = pes_header(pes, 0xE0, pts, video_bytes_per_picture);
    const unsigned char picture[8] = {0, 0, 1, 0, 0, static_cast<unsigned char>((n % 15 == 0 ? 1 : 2) << 3), 0xFF, 0xF8};
    memcpy(pes + at, picture, sizeof picture);
    for (size_t i = at + sizeof picture; i < at + video_bytes_per_picture; i += 8) {
        const uint64_t v = next_random(&t->r);
        memcpy(pes + i, &v, 8);
    }
    put_ts_payload(t, ts_video_pid, pes, at + video_bytes_per_picture);
}

bool write_ts(block_writer *w, uint64_t seconds) {
    static ts_writer t;
    static unsigned char pes[32768];
    t.w = w;
    t.r = {0xA4093822299F31D0ULL};
    memset(t.cc, 0, sizeof t.cc);
    random_state audio = {0x13198A2E03707344ULL};
    const uint64_t start = 90000, audio_start = start + 9000;
    const uint64_t pictures = seconds * 30000 / 1001;
    uint64_t frame = 0;
    for (uint64_t n = 0; n < pictures; ++n) {
        if (n % 3 == 0) put_tables(&t);
        const uint64_t pts = start + n * 3003;
        put_picture(&t, pes, n, pts);
        // The audio frames that begin before the next picture.
        for (;; ++frame) {
            const uint64_t audio_pts = audio_start + frame * 1920;
            if (audio_pts >= pts + 3003) break;
            const uint64_t second = frame * samples_per_frame / sample_rate;
            const unsigned cfg = (second / switch_period_s) % 2 == 0 ? 2 : 6;
            const unsigned length = frame_length_for(&audio, cfg);
            size_t at = pes_header(pes, 0xC0, audio_pts, length);
            unsigned char header[7] = {0xFF, 0xF1,
                                       static_cast<unsigned char>((profile_lc << 6) | (rate_index_48000 << 2) | (cfg >> 2)),
                                       static_cast<unsigned char>(((cfg & 3) << 6) | ((length >> 11) & 3)),
                                       static_cast<unsigned char>(length >> 3),
                                       static_cast<unsigned char>(((length & 7) << 5) | 0x1F), 0xFC};
            memcpy(pes + at, header, 7);
            for (unsigned i = 7; i < length; i += 8) {
                const uint64_t v = next_random(&audio);
                memcpy(pes + at + i, &v, 8);
            }
            put_ts_payload(&t, ts_audio_pid, pes, at + length);
        }
    }
    return true;
}

void usage() {
    fprintf(stderr,
            "usage: bench_make_inputs wave|wave51|wavef32 OUT SECONDS\n"
            "       bench_make_inputs adts OUT SECONDS\n"
            "       bench_make_inputs ts OUT SECONDS\n");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        usage();
        return 2;
    }
    const char *kind = argv[1];
    bool wave = strcmp(kind, "wave") == 0 || strcmp(kind, "wave51") == 0 || strcmp(kind, "wavef32") == 0;
    bool ts = strcmp(kind, "ts") == 0;
    if (!wave && !ts && strcmp(kind, "adts") != 0) {
        usage();
        return 2;
    }
    char *end = nullptr;
    unsigned long long seconds = strtoull(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0') {
        usage();
        return 2;
    }
    FILE *file = fopen(argv[2], "wb");
    if (file == nullptr) {
        perror(argv[2]);
        return 1;
    }
    block_writer w = {file, static_cast<unsigned char *>(malloc(out_block_size)), 0, false};
    const wave_layout layout = strcmp(kind, "wave51") == 0    ? surround_16
                               : strcmp(kind, "wavef32") == 0 ? stereo_float
                                                              : stereo_16;
    bool ok = wave ? write_wave(&w, seconds, layout) : ts ? write_ts(&w, seconds) : write_adts(&w, seconds);
    flush_block(&w);
    free(w.block);
    if (fclose(file) != 0) w.failed = true;
    if (w.failed) fprintf(stderr, "bench_make_inputs: writing %s failed\n", argv[2]);
    return ok && !w.failed ? 0 : 1;
}
