// Unit tests of the transport stream's reading on hand-built packets: which
// audio it takes, the frames and lost stretches it keeps, and frame 0 of the
// video.
#include "adts_fixture.h"
#include "ts_fixture.h"
#include "frame_store.h"
#include "input_reader.h"
#include "program_run.h"
#include "ts_packets.h"
#include "ts_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct read_result {
    int packet_size;
    ts_refusal refusal;
    int refused_pid;
    std::string frames;  // what was kept: frames, and gap(n) for n frames lost
    bool frame0_known;
    int64_t frame0_pts;
    int64_t first_audio_pts;
    int32_t delay_ms;
};

std::string gap(uint32_t missing);

// The records of a store read back: each frame's bytes, and gap(n) where n
// frames were lost.
std::string stored_records(frame_store *store) {
    std::string records;
    source_frame frame;
    uint32_t missing = 0;
    for (;;) {
        const stored_record record = next_stored_record(store, &frame, &missing);
        if (record == stored_frame)
            records.append(reinterpret_cast<const char *>(frame.bytes), frame.header.aac_frame_length);
        else if (record == stored_lost)
            records += gap(missing);
        else
            break;
    }
    return records;
}

// Reads a stream as the core does, into a store, through a small buffer that
// cuts packets: from a file, or from a pipe that hands the bytes over in
// pieces. Both must give the same.
read_result read_ts_from(const std::string &bytes, int32_t wanted_pid, bool from_pipe) {
    const std::string dir = make_scratch_dir();
    const std::wstring beside(dir.begin(), dir.end());
    std::string in_path = dir + "/in.ts";
    int ends[2] = {-1, -1};
    if (from_pipe) {
        EXPECT_EQ(pipe(ends), 0);
        // Small streams only: what the pipe holds without a reader.
        EXPECT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(ends[1]);
        in_path = "/dev/fd/" + std::to_string(ends[0]);
    } else {
        write_file(in_path, bytes);
    }
    input_file in;
    EXPECT_TRUE(open_input(std::wstring(in_path.begin(), in_path.end()).c_str(), &in));
    std::vector<unsigned char> room(1000);
    input_reader reader;
    start_reader(&reader, &in, room.data(), room.size());
    frame_store store;
    EXPECT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str()));
    std::unique_ptr<transport_stream> ts(new transport_stream);
    std::vector<unsigned char> early(64 * 188);
    read_result r;
    const size_t have = bytes_ahead(&reader, ts_sniff_size);
    r.packet_size = transport_packet_size(reader_bytes(&reader), have < ts_sniff_size ? have : ts_sniff_size);
    start_transport_stream(ts.get(), &store, wanted_pid, early.data(), early.size());
    read_transport_stream(ts.get(), &reader, r.packet_size);
    EXPECT_FALSE(reader_failed(&reader));
    EXPECT_TRUE(finish_storing(&store));
    r.frames = stored_records(&store);
    close_frame_store(&store);
    close_input(&in);
    if (from_pipe) close(ends[0]);
    r.refusal = ts->refusal;
    r.refused_pid = ts->refused_pid;
    r.frame0_known = ts->video.frame0_known;
    r.frame0_pts = ts->video.frame0_pts;
    r.first_audio_pts = ts->audio.first_pts;
    r.delay_ms = transport_stream_delay(ts.get());
    remove_tree(dir);
    return r;
}

read_result read_ts(const std::string &bytes, int32_t wanted_pid = -1) {
    read_result from_file = read_ts_from(bytes, wanted_pid, false);
    if (bytes.size() < 60000) {
        read_result piped = read_ts_from(bytes, wanted_pid, true);
        EXPECT_EQ(piped.frames, from_file.frames);
        EXPECT_EQ(piped.delay_ms, from_file.delay_ms);
        EXPECT_EQ(piped.refusal, from_file.refusal);
    }
    return from_file;
}

std::string gap(uint32_t missing) {
    return std::string("\x00", 1) + be16(missing >> 16) + be16(missing & 0xFFFF) + std::string(2, '\0');
}

// Pictures as PES payloads.
std::string mpeg2_picture(int coding_type) {
    // Sequence header start code first, then the picture with its type.
    return std::string("\x00\x00\x01\xB3\x02\x00\x20\x13", 8) + std::string("\x00\x00\x01\x00", 4) +
           static_cast<char>(0x00) + static_cast<char>(coding_type << 3) + std::string(8, '\x11');
}
std::string h264_picture(int nal_type, const std::string &slice_bits = "\xC0") {
    // Access unit delimiter, SPS, then the slice.
    return std::string("\x00\x00\x00\x01\x09\xF0\x00\x00\x01\x67\x42\x00\x0A", 13) + std::string("\x00\x00\x01", 3) +
           static_cast<char>(0x60 | nal_type) + slice_bits + std::string(8, '\x22');
}
std::string hevc_picture(int nal_type) {
    return std::string("\x00\x00\x01\x46\x01\x50", 6) + std::string("\x00\x00\x01", 3) +
           static_cast<char>(nal_type << 1) + "\x01" + std::string(8, '\x33');
}

TEST(TransportStream, PacketSizeFromTheSyncBytes) {
    ts_builder b;
    for (int i = 0; i < 4; ++i) b.packet(0x1FFF, false, std::string(184, '\xFF'));
    const std::string ts = b.bytes;
    std::string m2ts;
    for (size_t at = 0; at < ts.size(); at += 188) m2ts += std::string("\x47\x00\x00\x00", 4) + ts.substr(at, 188);
    const struct {
        std::string bytes;
        int size;
    } cases[] = {
        {ts, 188},
        {ts.substr(0, 188), 188},       // exactly one packet
        {ts.substr(0, 400), 188},
        {m2ts, 192},                    // the prefix may begin with 0x47 too
        {m2ts.substr(0, 192), 192},
        {adts_frames(40, 2), 0},
        {ts.substr(0, 100), 0},
        {"G" + std::string(400, 'x'), 0},
        {ts.substr(0, 188) + "x" + ts.substr(189), 0},  // the second packet out of step
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(transport_packet_size(bytes.data(), bytes.size()), c.size) << c.bytes.size();
    }
}

TEST(TransportStream, FramesOfTheFirstAdtsStreamByteForByte) {
    ts_builder b;
    b.program();
    std::string audio;
    // Frames of every size, PES packets of several frames over several packets.
    for (int pes = 0; pes < 6; ++pes) {
        std::string data;
        for (int f = 0; f < 4; ++f) data += adts_frame(pes < 3 ? 2 : 6, 3, 100 + 97 * f, static_cast<unsigned char>(f));
        audio += data;
        b.pes(audio_pid, 0xC0, 90000 + pes * 4 * frame_ticks, data);
    }
    read_result r = read_ts(b.bytes);
    EXPECT_EQ(r.packet_size, 188);
    EXPECT_EQ(r.refusal, ts_read_on);
    EXPECT_EQ(r.frames, audio);
    EXPECT_EQ(r.first_audio_pts, 90000);
    EXPECT_FALSE(r.frame0_known);
    EXPECT_EQ(r.delay_ms, 0);
}

// A read failure is no end of the recording: the reader's state says so,
// after the frames before it were kept; the end of the bytes is none.
TEST(TransportStream, AReadFailureIsToldFromTheEnd) {
    ts_builder b;
    b.program();
    for (int pes = 0; pes < 8; ++pes) b.pes(audio_pid, 0xC0, 90000 + pes * frame_ticks, adts_frame(2, 3, 300, 1));
    const std::string dir = make_scratch_dir();
    const std::wstring beside(dir.begin(), dir.end());
    for (bool fails : {false, true}) {
        const std::string bytes = b.bytes.substr(0, fails ? 188 * 8 : std::string::npos);
        input_reader reader;
        start_memory_reader(&reader, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                            fails ? read_failed : read_end);
        frame_store store;
        ASSERT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str()));
        std::unique_ptr<transport_stream> ts(new transport_stream);
        std::vector<unsigned char> early(64 * 188);
        start_transport_stream(ts.get(), &store, -1, early.data(), early.size());
        read_transport_stream(ts.get(), &reader, 188);
        EXPECT_EQ(reader_failed(&reader), fails);
        EXPECT_GT(ts->audio.frames, 0u) << fails;
        close_frame_store(&store);
    }
    remove_tree(dir);
}

TEST(TransportStream, WhichAudioIsRead) {
    const struct {
        std::vector<std::pair<int, int>> streams;
        int32_t wanted;
        ts_refusal refusal;
        int refused_pid;
        bool frames;  // the frames of audio_pid are read
    } cases[] = {
        {{{0x02, video_pid}, {0x0F, audio_pid}, {0x0F, second_audio_pid}}, -1, ts_read_on, -1, true},
        {{{0x02, video_pid}, {0x0F, second_audio_pid}, {0x0F, audio_pid}}, audio_pid, ts_read_on, -1, true},
        {{{0x02, video_pid}, {0x0F, audio_pid}}, second_audio_pid, ts_refused_no_adts, second_audio_pid, false},
        {{{0x02, video_pid}, {0x0F, audio_pid}}, video_pid, ts_refused_no_adts, video_pid, false},
        {{{0x02, video_pid}, {0x11, audio_pid}}, -1, ts_refused_latm, audio_pid, false},
        {{{0x02, video_pid}, {0x11, audio_pid}}, audio_pid, ts_refused_latm, audio_pid, false},
        {{{0x02, video_pid}}, -1, ts_refused_no_adts, -1, false},
        // Private data holding ADTS, as some 192-byte streams carry it.
        {{{0x02, video_pid}, {0x06, audio_pid}}, -1, ts_read_on, -1, true},
        {{{0x02, video_pid}, {0x06, audio_pid}}, audio_pid, ts_read_on, -1, true},
        // A stream declared ADTS that carries none.
        {{{0x02, video_pid}, {0x0F, 0x0120}}, -1, ts_refused_no_adts, 0x0120, false},
    };
    const std::string frames = adts_frames(8, 2);
    for (const auto &c : cases) {
        ts_builder b;
        b.pat();
        b.pmt(c.streams);
        b.pes(audio_pid, 0xC0, 1000, frames);
        b.pes(second_audio_pid, 0xC1, 1000, adts_frames(3, 1));
        read_result r = read_ts(b.bytes, c.wanted);
        EXPECT_EQ(r.refusal, c.refusal) << c.wanted;
        EXPECT_EQ(r.refused_pid, c.refused_pid) << c.wanted;
        if (c.frames) {
            EXPECT_EQ(r.frames, frames) << c.wanted;
        }
    }
}

TEST(TransportStream, PmtUpdatesMoveTheAudio) {
    ts_builder b;
    b.pat();
    b.pmt({{0x02, video_pid}, {0x0F, audio_pid}}, 0);
    std::string first = adts_frames(4, 2), second = adts_frames(4, 6);
    b.pes(audio_pid, 0xC0, 10000, first);
    b.pmt({{0x02, video_pid}, {0x0F, second_audio_pid}}, 1);
    b.pes(audio_pid, 0xC0, 10000 + 4 * frame_ticks, adts_frames(4, 1));  // no longer read
    b.pes(second_audio_pid, 0xC1, 10000 + 4 * frame_ticks, second);
    b.pmt({{0x02, video_pid}, {0x0F, audio_pid}}, 1);  // same version: not read again
    b.pes(second_audio_pid, 0xC1, 10000 + 8 * frame_ticks, second);
    EXPECT_EQ(read_ts(b.bytes).frames, first + second + second);
    // -p stays where it was put.
    EXPECT_EQ(read_ts(b.bytes, audio_pid).frames, first + adts_frames(4, 1));
}

TEST(TransportStream, PacketsBeforeTheTablesAreReadOnceTheyCome) {
    // Cut before the first tables: the PES before them counts, and the
    // first I picture of the video too.
    ts_builder b;
    b.pes(video_pid, 0xE0, 6000, mpeg2_picture(1), false);
    b.pes(audio_pid, 0xC0, 9000, adts_frames(3, 2));
    b.pmt({{0x02, video_pid}, {0x0F, audio_pid}});  // before the PAT: not seen
    b.pes(audio_pid, 0xC0, 9000 + 3 * frame_ticks, adts_frames(3, 6));
    b.program();
    b.pes(audio_pid, 0xC0, 9000 + 6 * frame_ticks, adts_frames(3, 1));
    read_result r = read_ts(b.bytes);
    EXPECT_EQ(r.frames, adts_frames(3, 2) + adts_frames(3, 6) + adts_frames(3, 1));
    EXPECT_EQ(r.delay_ms, 33);
}

TEST(TransportStream, LostPacketsBecomeGapRecords) {
    // Ten PES of 4 frames of 100 bytes: with the header, three packets each.
    std::vector<std::string> data;
    for (int p = 0; p < 10; ++p) {
        std::string d;
        for (int f = 0; f < 4; ++f) d += adts_frame(2, 3, 100, static_cast<unsigned char>(p * 4 + f));
        data.push_back(d);
    }
    auto build = [&](int drop_from, int drop_count) {
        ts_builder b;
        b.program();
        std::string all;
        for (int p = 0; p < 10; ++p) b.pes(audio_pid, 0xC0, 5000 + p * 4 * frame_ticks, data[p]);
        // Drop audio packets by their index.
        std::string kept;
        int audio_index = 0;
        for (size_t at = 0; at < b.bytes.size(); at += 188) {
            std::string packet = b.bytes.substr(at, 188);
            int pid = ((packet[1] & 0x1F) << 8) | static_cast<unsigned char>(packet[2]);
            if (pid == audio_pid) {
                bool drop = audio_index >= drop_from && audio_index < drop_from + drop_count;
                ++audio_index;
                if (drop) continue;
            }
            kept += packet;
        }
        return kept;
    };
    auto frames_of = [&](int p, int from, int to) { return data[p].substr(from * 100, (to - from) * 100); };
    const struct {
        const char *what;
        int drop_from, drop_count;
        std::string frames;
    } cases[] = {
        {"nothing lost", 0, 0, [&] { std::string s; for (auto &d : data) s += d; return s; }()},
        // The second packet of PES 2: frame 0 stays, 1 to 3 are lost.
        {"inside a PES, counter jumps", 7, 1,
         data[0] + data[1] + frames_of(2, 0, 1) + gap(3) + data[3] + data[4] + data[5] + data[6] + data[7] +
             data[8] + data[9]},
        // The start of PES 3: all of it lost.
        {"a PES start", 9, 2,
         data[0] + data[1] + data[2] + gap(4) + data[4] + data[5] + data[6] + data[7] + data[8] + data[9]},
        // Sixteen packets, up to the last one of PES 7: the counter comes
        // round, and that packet's bytes join PES 2. The timestamps tell.
        {"sixteen packets, no counter jump", 7, 16,
         data[0] + data[1] + frames_of(2, 0, 1) + gap(23) + data[8] + data[9]},
    };
    for (const auto &c : cases) {
        read_result r = read_ts(build(c.drop_from, c.drop_count));
        EXPECT_EQ(r.frames, c.frames) << c.what;
    }
}

TEST(TransportStream, RepeatedPacketsAndPtsGoingBack) {
    ts_builder b;
    b.program();
    b.pes(audio_pid, 0xC0, 50000, adts_frames(3, 2));
    // The same packet twice: left out.
    b.bytes += b.bytes.substr(b.bytes.size() - 188);
    // A PTS that goes back, and one a third of a frame late: no frames added.
    b.pes(audio_pid, 0xC0, 40000, adts_frames(3, 2));
    b.pes(audio_pid, 0xC0, 40000 + 3 * frame_ticks + frame_ticks / 3, adts_frames(3, 2));
    // A frame and a half late: 2 frames lost (a half rounds up).
    b.pes(audio_pid, 0xC0, 40000 + 7 * frame_ticks + frame_ticks / 3 + frame_ticks / 2, adts_frames(3, 2));
    EXPECT_EQ(read_ts(b.bytes).frames,
              adts_frames(3, 2) + adts_frames(3, 2) + adts_frames(3, 2) + gap(2) + adts_frames(3, 2));
}

TEST(TransportStream, FramesAcrossPesPacketsAndUnboundedPes) {
    ts_builder b;
    b.program();
    const std::string frames = adts_frames(6, 2, 3, 300);
    // A frame split over two PES packets, then a PES without a length.
    b.pes(audio_pid, 0xC0, 9000, frames.substr(0, 450));
    b.pes(audio_pid, 0xC0, 9000 + 2 * frame_ticks, frames.substr(450, 750), false);
    b.pes(audio_pid, 0xC0, 9000 + 4 * frame_ticks, frames.substr(1200), false);
    EXPECT_EQ(read_ts(b.bytes).frames, frames);
}

TEST(TransportStream, FrameZeroAndTheDelay) {
    // Pictures in stream order as (kind, PTS); kinds: I/P/B for MPEG-2.
    struct picture {
        std::string payload;
        int64_t pts;
    };
    const std::string I = mpeg2_picture(1), P = mpeg2_picture(2), B = mpeg2_picture(3);
    const int64_t wrap = int64_t{1} << 33;
    const struct {
        const char *what;
        int video_type;
        std::vector<picture> pictures;
        int64_t audio_pts;
        int64_t frame0;  // -1: none
        int32_t delay_ms;
    } cases[] = {
        {"closed GOP", 0x02, {{I, 3003}, {P, 12012}, {B, 6006}, {B, 9009}, {I, 21021}}, 12002, 3003, 99},
        // Cut inside a GOP: pictures before the first I do not count; the
        // open GOP's leading B pictures do.
        {"open GOP after a cut", 0x02,
         {{P, 5000}, {B, 2000}, {I, 20000}, {B, 14000}, {B, 17000}, {P, 29000}, {I, 38000}, {B, 1000}},
         10000, 14000, -44},
        {"toward zero", 0x02, {{I, 90000}}, 90000 - 179, 90000, -1},
        {"PTS wrapping past 2^33", 0x02, {{I, wrap - 900}, {B, wrap - 3900}, {P, 2100}, {I, 12000}},
         1100, wrap - 3900, 55},
        {"H.264 IDR", 0x1B, {{h264_picture(1), 100}, {h264_picture(5), 9000}, {h264_picture(1), 6000}}, 9900, 6000, 43},
        // Non-IDR slices: first_mb_in_slice 0 (bit 1), then slice_type 7, I
        // (0001000), or 1, B (010); the default one is 0, P (1).
        {"H.264 I slice", 0x1B, {{h264_picture(1, "\x88"), 9000}, {h264_picture(1, "\xA0"), 12000}}, 9000, 9000, 0},
        {"H.264 P slices only", 0x1B, {{h264_picture(1), 9000}}, 9000, -1, 0},
        {"HEVC CRA", 0x24, {{hevc_picture(1), 100}, {hevc_picture(21), 9000}, {hevc_picture(8), 3000}}, 9000, 3000, 66},
    };
    for (const auto &c : cases) {
        ts_builder b;
        b.program(0x0F, c.video_type);
        for (const auto &p : c.pictures) b.pes(video_pid, 0xE0, p.pts, p.payload, false);
        b.pes(audio_pid, 0xC0, c.audio_pts, adts_frames(2, 2));
        read_result r = read_ts(b.bytes);
        EXPECT_EQ(r.frame0_known, c.frame0 >= 0) << c.what;
        if (c.frame0 >= 0) {
            EXPECT_EQ(r.frame0_pts, c.frame0) << c.what;
        }
        EXPECT_EQ(r.delay_ms, c.delay_ms) << c.what;
    }
}

int folder_entries(const std::string &dir) {
    DIR *folder = opendir(dir.c_str());
    int count = 0;
    for (dirent *entry; (entry = readdir(folder)) != nullptr;)
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    closedir(folder);
    return count;
}

// What the store keeps comes back in order, consecutive lost stretches each
// on its own, after a rewind as well.
TEST(FrameStore, KeepsFramesAndLostStretchesInOrder) {
    const std::string dir = make_scratch_dir();
    const std::wstring beside(dir.begin(), dir.end());
    frame_store store;
    ASSERT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str()));
    const std::string first = adts_frame(2, 3, 300, 1), second = adts_frame(6, 3, 8191, 2);
    store_frame(&store, reinterpret_cast<const unsigned char *>(first.data()), first.size());
    store_lost_frames(&store, 0x01020304);
    store_frame(&store, reinterpret_cast<const unsigned char *>(second.data()), second.size());
    store_lost_frames(&store, 1);
    store_lost_frames(&store, 2);
    ASSERT_TRUE(finish_storing(&store));
    const std::string expected = first + gap(0x01020304) + second + gap(1) + gap(2);
    EXPECT_EQ(stored_records(&store), expected);
    ASSERT_TRUE(rewind_store(&store));
    EXPECT_EQ(stored_records(&store), expected);
    // The folder shows nothing of it while it is open: it never had a name there.
    EXPECT_EQ(folder_entries(dir), 0);
    close_frame_store(&store);
    remove_tree(dir);
}

}  // namespace
