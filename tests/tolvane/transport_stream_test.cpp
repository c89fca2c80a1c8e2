// Unit tests of the transport stream's reading on hand-built packets: which
// audio it takes, the frames and lost stretches it keeps, and frame 0 of the
// video.
#include "adts_fixture.h"
#include "ts_fixture.h"
#include "frame_store.h"
#include "input_reader.h"
#include "job_setup.h"
#include "program_run.h"
#include "ts_packets.h"
#include "ts_source.h"
#include "tlv_para.h"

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
    std::string timeline;  // each frame's start as base:ticks, and gap(n)
    uint64_t pictures;  // pictures counted
    int64_t frame0_pts;
    int64_t first_audio_pts;
    int32_t delay_ms;
};

std::string gap(uint32_t missing);

// The records of a store read back: each frame's bytes, and gap(n) where n
// frames were lost.
std::string stored_records(frame_store *store, std::string *timeline = nullptr) {
    std::string records;
    source_frame frame;
    uint32_t missing = 0;
    for (;;) {
        const stored_record record = next_stored_record(store, &frame, &missing);
        std::string entry;
        if (record == stored_frame) {
            records.append(reinterpret_cast<const char *>(frame.bytes), frame.header.aac_frame_length);
            entry = std::to_string(frame.time.base) + ":" + std::to_string(frame.time.ticks);
        } else if (record == stored_lost) {
            records += gap(missing);
            entry = gap(missing);
        } else {
            break;
        }
        if (timeline != nullptr) *timeline += (timeline->empty() ? "" : " ") + entry;
    }
    return records;
}

// Reads a stream as the core does, into a store, through a small buffer that
// cuts packets: from a file, or from a pipe that hands the bytes over in
// pieces. Both must give the same.
read_result read_ts_from(const std::string &bytes, int32_t wanted_pid, bool from_pipe, bool count_all) {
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
    EXPECT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str(), true));
    picture_store pictures;
    EXPECT_TRUE(open_picture_store(&pictures, (beside + L"/out_trim.txt").c_str()));
    std::unique_ptr<transport_stream> ts(new transport_stream);
    std::vector<unsigned char> early(64 * 188);
    read_result r;
    const size_t have = bytes_ahead(&reader, ts_sniff_size);
    r.packet_size = transport_packet_size(reader_bytes(&reader), have < ts_sniff_size ? have : ts_sniff_size);
    start_transport_stream(ts.get(), &store, &pictures, count_all, wanted_pid, early.data(), early.size());
    read_transport_stream(ts.get(), &reader, r.packet_size);
    EXPECT_FALSE(reader_failed(&reader));
    EXPECT_TRUE(finish_storing(&store));
    r.frames = stored_records(&store);
    EXPECT_TRUE(rewind_store(&store));
    stored_records(&store, &r.timeline);
    close_frame_store(&store);
    r.pictures = pictures.count;
    r.frame0_pts = pictures.first.ticks;
    close_input(&in);
    if (from_pipe) close(ends[0]);
    r.refusal = ts->refusal;
    r.refused_pid = ts->refused_pid;
    r.first_audio_pts = ts->audio.first.ticks;
    r.delay_ms = transport_stream_delay(ts.get());
    close_picture_store(&pictures);
    remove_tree(dir);
    return r;
}

read_result read_ts(const std::string &bytes, int32_t wanted_pid = -1, bool count_all = false) {
    read_result from_file = read_ts_from(bytes, wanted_pid, false, count_all);
    if (bytes.size() < 60000) {
        read_result piped = read_ts_from(bytes, wanted_pid, true, count_all);
        EXPECT_EQ(piped.frames, from_file.frames);
        EXPECT_EQ(piped.delay_ms, from_file.delay_ms);
        EXPECT_EQ(piped.refusal, from_file.refusal);
    }
    return from_file;
}

std::string gap(uint32_t missing) {
    return "[" + std::to_string(missing) + " lost]";
}

// The stream without `count` packets of `pid` from its packet `from` on
// (counted among that PID's own); *of_pid: how many that PID has in all.
std::string without_packets_of(const std::string &ts, int pid, int from, int count, int *of_pid = nullptr) {
    std::string kept;
    int index = 0;
    for (size_t at = 0; at < ts.size(); at += 188) {
        if (packet_pid(reinterpret_cast<const unsigned char *>(ts.data() + at)) == pid) {
            const bool drop = index >= from && index < from + count;
            ++index;
            if (drop) continue;
        }
        kept += ts.substr(at, 188);
    }
    if (of_pid != nullptr) *of_pid = index;
    return kept;
}

// Pictures as PES payloads.
std::string mpeg2_picture(int coding_type) {
    // A sequence header (29.97 frames a second), then the picture with its type.
    return std::string("\x00\x00\x01\xB3\x02\x00\x20\x14", 8) + std::string("\x00\x00\x01\x00", 4) +
           static_cast<char>(0x00) + static_cast<char>(coding_type << 3) + std::string(8, '\x11');
}
std::string h264_picture(int nal_type, const std::string &slice_bits = "\xC0") {
    // Access unit delimiter, SPS, then the slice.
    return std::string("\x00\x00\x00\x01\x09\xF0\x00\x00\x01\x67\x42\x00\x0A", 13) + std::string("\x00\x00\x01", 3) +
           static_cast<char>(0x60 | nal_type) + slice_bits + std::string(8, '\x22');
}
// An MPEG-2 field picture: the picture header, then the picture coding
// extension with picture_structure 1 (top) or 2 (bottom).
std::string mpeg2_field(int coding_type, int structure) {
    return std::string("\x00\x00\x01\x00", 4) + static_cast<char>(0x00) + static_cast<char>(coding_type << 3) +
           std::string("\x00\x00\x01\xB5\x8F\xFF", 6) + static_cast<char>(0xF0 | structure) + "\x80" +
           std::string(8, '\x11');
}
// H.264 with fields: an SPS of profile 66 whose frame_mbs_only_flag is 0
// (log2_max_frame_num 4), then a slice whose header bits are given.
std::string h264_field(const std::string &slice_bits) {
    return std::string("\x00\x00\x01\x67\x42\x00\x1E\xF4\xC0\x80", 10) + std::string("\x00\x00\x01\x61", 4) +
           slice_bits + std::string(8, '\x22');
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
    EXPECT_EQ(r.pictures, 0u);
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
        ASSERT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str(), true));
        picture_store pictures;
        ASSERT_TRUE(open_picture_store(&pictures, (beside + L"/out_trim.txt").c_str()));
        std::unique_ptr<transport_stream> ts(new transport_stream);
        std::vector<unsigned char> early(64 * 188);
        start_transport_stream(ts.get(), &store, &pictures, false, -1, early.data(), early.size());
        read_transport_stream(ts.get(), &reader, 188);
        EXPECT_EQ(reader_failed(&reader), fails);
        EXPECT_GT(ts->audio.frames, 0u) << fails;
        close_picture_store(&pictures);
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

TEST(TransportStream, NoTablesInTheRoomForEarlyPacketsIsNoProgram) {
    // The tests read with room for 64 packets before the PMT.
    for (int early : {60, 70}) {
        ts_builder b;
        for (int i = 0; i < early; ++i) b.packet(0x0200, false, std::string(184, '\x00'));
        b.program();
        b.pes(audio_pid, 0xC0, 9000, adts_frames(3, 2));
        read_result r = read_ts(b.bytes);
        EXPECT_EQ(r.refusal, early < 64 ? ts_read_on : ts_refused_no_adts) << early;
        EXPECT_EQ(r.refused_pid, -1) << early;
    }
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
        for (int p = 0; p < 10; ++p) b.pes(audio_pid, 0xC0, 5000 + p * 4 * frame_ticks, data[p]);
        return without_packets_of(b.bytes, audio_pid, drop_from, drop_count);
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
        // Fifteen: the next packet has the last one's counter, and other
        // bytes; no repeat, a loss.
        {"fifteen packets, the counter comes to the last one's", 7, 15,
         data[0] + data[1] + frames_of(2, 0, 1) + gap(23) + data[8] + data[9]},
        {"fifteen packets up to a PES start", 3, 15,
         data[0] + gap(20) + data[6] + data[7] + data[8] + data[9]},
    };
    for (const auto &c : cases) {
        read_result r = read_ts(build(c.drop_from, c.drop_count));
        EXPECT_EQ(r.frames, c.frames) << c.what;
    }
}

TEST(TransportStream, RepeatedPacketsAreLeftOut) {
    ts_builder b;
    b.program();
    b.pes(audio_pid, 0xC0, 50000, adts_frames(3, 2));
    b.bytes += b.bytes.substr(b.bytes.size() - 188);
    b.pes(audio_pid, 0xC0, 50000 + 3 * frame_ticks, adts_frames(3, 6));
    EXPECT_EQ(read_ts(b.bytes).frames, adts_frames(3, 2) + adts_frames(3, 6));
}

// Twenty I pictures of three packets each (the second full, with no
// adaptation field), some of the video's packets lost: a PES start whose
// counter comes to the last kept packet's is a loss, and its picture counts.
TEST(TransportStream, AVideoCounterThatComesRoundIsALoss) {
    const std::string picture = mpeg2_picture(1) + std::string(400, '\x55');
    const struct {
        const char *what;
        int drop_from, drop_count;
        uint64_t pictures;
    } cases[] = {
        {"nothing lost", 0, 0, 20},
        {"14 behind a PES's last packet", 3, 14, 15},
        {"15 behind a PES's last packet", 3, 15, 15},
        {"16 behind a PES's last packet, no counter jump", 3, 16, 14},
        {"31 behind a packet inside a PES", 5, 31, 10},
    };
    for (const auto &c : cases) {
        ts_builder b;
        b.program();
        for (int k = 0; k < 20; ++k) b.pes(video_pid, 0xE0, 3003 * (k + 1), picture, false);
        b.pes(audio_pid, 0xC0, 3003, adts_frames(2, 2));
        int video_packets = 0;
        const std::string kept = without_packets_of(b.bytes, video_pid, c.drop_from, c.drop_count, &video_packets);
        ASSERT_EQ(video_packets, 60) << "three packets a picture";
        for (bool all : {false, true}) EXPECT_EQ(read_ts(kept, -1, all).pictures, c.pictures) << c.what << all;
    }
}

// The audio's timeline: each frame's start, and the frames lost, as a PES's
// PTS is believed or not. PES of 3 frames at 48 kHz.
TEST(TransportStream, ATimestampIsBelievedOnlyWithEvidence) {
    const int64_t F = frame_ticks, hour = int64_t{3600} * 90000, wrap = int64_t{1} << 33;
    struct pes {
        int64_t pts;
        bool counter_breaks;  // a packet of the audio is lost before it
        bool discontinuity;   // its first packet carries the discontinuity flag
    };
    const struct {
        const char *what;
        std::vector<pes> stream;
        std::string timeline;  // base:ticks of each frame, [n lost] for lost ones
    } cases[] = {
        {"on the count", {{1000, false, false}, {1000 + 3 * F, false, false}},
         "0:1000 0:2920 0:4840 0:6760 0:8680 0:10600"},
        {"a third of a frame off: the count goes on", {{1000, false, false}, {1000 + 3 * F + F / 3, false, false}},
         "0:1000 0:2920 0:4840 0:6760 0:8680 0:10600"},
        {"ahead after a counter break: frames lost", {{1000, false, false}, {1000 + 5 * F, true, false}},
         "0:1000 0:2920 0:4840 [2 lost] 0:10600 0:12520 0:14440"},
        {"behind after a counter break: nothing lost", {{1000, false, false}, {1000 + F, true, false}},
         "0:1000 0:2920 0:4840 0:2920 0:4840 0:6760"},
        {"ahead, confirmed by the next PES", {{1000, false, false}, {1000 + 5 * F, false, false}, {1000 + 8 * F, false, false}},
         "0:1000 0:2920 0:4840 [2 lost] 0:10600 0:12520 0:14440 0:16360 0:18280 0:20200"},
        {"ahead, not confirmed: damage", {{1000, false, false}, {1000 + 5 * F, false, false}, {1000 + 6 * F, false, false}},
         "0:1000 0:2920 0:4840 0:6760 0:8680 0:10600 0:12520 0:14440 0:16360"},
        {"an hour ahead and an hour behind, no loss",
         {{1000, false, false}, {1000 + 3 * F + hour, false, false}, {1000 + 6 * F, false, false},
          {1000 + 9 * F - hour, false, false}, {1000 + 12 * F, false, false}},
         "0:1000 0:2920 0:4840 0:6760 0:8680 0:10600 0:12520 0:14440 0:16360 0:18280 0:20200 0:22120 0:24040 "
         "0:25960 0:27880"},
        {"behind, confirmed: nothing lost", {{50000, false, false}, {40000, false, false}, {40000 + 3 * F, false, false}},
         "0:50000 0:51920 0:53840 0:40000 0:41920 0:43840 0:45760 0:47680 0:49600"},
        {"the last PES ahead: not confirmed", {{1000, false, false}, {1000 + 10 * F, false, false}},
         "0:1000 0:2920 0:4840 0:6760 0:8680 0:10600"},
        {"a discontinuity: a new base, nothing lost", {{1000, false, false}, {700000, false, true}, {700000 + 3 * F, false, false}},
         "0:1000 0:2920 0:4840 1:700000 1:701920 1:703840 1:705760 1:707680 1:709600"},
        {"the PTS wraps past 2^33", {{wrap - F, false, false}, {2 * F, false, false}},
         "0:" + std::to_string(wrap - F) + " 0:" + std::to_string(wrap) + " 0:" + std::to_string(wrap + F) + " 0:" +
             std::to_string(wrap + 2 * F) + " 0:" + std::to_string(wrap + 3 * F) + " 0:" + std::to_string(wrap + 4 * F)},
    };
    for (const auto &c : cases) {
        ts_builder b;
        b.program();
        for (const pes &p : c.stream) {
            if (p.counter_breaks) b.cc[audio_pid] = (b.cc[audio_pid] + 1) & 0x0F;
            const size_t at = b.bytes.size();
            b.pes(audio_pid, 0xC0, p.pts % wrap, adts_frames(3, 2));
            if (p.discontinuity) b.bytes[at + 5] = static_cast<char>(b.bytes[at + 5] | 0x80);
        }
        EXPECT_EQ(read_ts(b.bytes).timeline, c.timeline) << c.what;
    }
}

// Most packets of the video pass on their first four bytes; one with an
// adaptation field is read in full wherever it lies in its PES, so that a
// discontinuity flag there starts the next base for the audio behind it.
TEST(TransportStream, AFlagInsideAVideoPesStartsTheNextBase) {
    const struct {
        const char *what;
        int flagged;  // the packet of the video PES that carries the flag, from 0; -1: none
        std::string timeline;
    } cases[] = {
        {"no flag", -1, "0:700000 0:701920"},
        {"on the PES's last packet, past the picture's headers", 5, "1:700000 1:701920"},
        {"on a packet in its middle", 2, "1:700000 1:701920"},
    };
    for (const auto &c : cases) {
        ts_builder b;
        b.program();
        const size_t at = b.bytes.size();
        // Six packets: the headers in the first, the last one stuffed.
        b.pes(video_pid, 0xE0, 3003, mpeg2_picture(1) + std::string(1000, '\x55'), false);
        ASSERT_EQ(b.bytes.size() - at, 6u * 188);
        if (c.flagged >= 0) {
            const size_t packet = at + static_cast<size_t>(c.flagged) * 188;
            if ((b.bytes[packet + 3] & 0x20) == 0) {
                // Room for an adaptation field of two bytes, taken from the payload.
                b.bytes[packet + 3] = static_cast<char>(b.bytes[packet + 3] | 0x20);
                b.bytes.replace(packet + 4, 2, std::string("\x01\x00", 2));
            }
            b.bytes[packet + 5] = static_cast<char>(b.bytes[packet + 5] | 0x80);
        }
        b.pes(audio_pid, 0xC0, 700000, adts_frames(2, 2));
        EXPECT_EQ(read_ts(b.bytes).timeline, c.timeline) << c.what;
    }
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

TEST(TransportStream, PicturesCountedAndTheDelay) {
    // Pictures in decode order as (payload, PTS); MPEG-2 I/P/B.
    struct picture {
        std::string payload;
        int64_t pts;
    };
    // What the picture store holds in one of the two counts.
    struct counted {
        uint64_t pictures;
        int64_t frame0;
        int32_t delay_ms;
    };
    const std::string I = mpeg2_picture(1), P = mpeg2_picture(2), B = mpeg2_picture(3);
    const int64_t wrap = int64_t{1} << 33;
    const struct {
        const char *what;
        int video_type;
        std::vector<picture> pictures;
        int64_t audio_pts;
        counted decoded, all;
    } cases[] = {
        {"GOP from its I picture", 0x02, {{I, 3003}, {P, 12012}, {B, 6006}, {B, 9009}, {I, 21021}}, 12002,
         {5, 3003, 99}, {5, 3003, 99}},
        // Cut inside a GOP: the decoder starts at the first I picture and
        // drops the open GOP's B pictures before the next reference picture.
        {"open GOP after a cut", 0x02,
         {{P, 5000}, {B, 2000}, {I, 20000}, {B, 14000}, {B, 17000}, {P, 29000}, {I, 38000}, {B, 32000}},
         10000, {4, 20000, -111}, {8, 2000, 88}},
        {"toward zero", 0x02, {{I, 90000}}, 90000 - 179, {1, 90000, -1}, {1, 90000, -1}},
        {"PTS wrapping past 2^33", 0x02, {{I, wrap - 900}, {B, wrap - 3900}, {P, 2100}, {I, 12000}}, 1100,
         {3, wrap - 900, 22}, {4, wrap - 3900, 55}},
        // The decoder starts at the first I picture, and drops the pictures it leads.
        {"H.264 IDR", 0x1B,
         {{h264_picture(1), 100}, {h264_picture(5), 9000}, {h264_picture(1), 6000}, {h264_picture(1), 12000}},
         9900, {2, 9000, 10}, {4, 100, 108}},
        // Non-IDR slices: first_mb_in_slice 0 (bit 1), then slice_type 7, I
        // (0001000); the default one is 0, P (1).
        {"H.264 I slice", 0x1B, {{h264_picture(1), 3000}, {h264_picture(1, "\x88"), 9000}, {h264_picture(1), 12000}},
         9000, {2, 9000, 0}, {3, 3000, 66}},
        {"H.264 P slices only", 0x1B, {{h264_picture(1), 9000}}, 9000, {0, 0, 0}, {1, 9000, 0}},
        // A picture header with no extension behind it is a frame's; a PES
        // whose first 8 KiB hold no header holds no picture that counts.
        {"MPEG-2 picture header, then data", 0x02,
         {{I, 3003}, {mpeg2_picture(2).substr(0, 18) + std::string(2000, '\x55'), 6006},
          {std::string(10000, '\x55') + mpeg2_picture(2), 9009}},
         3003, {2, 3003, 0}, {2, 3003, 0}},
        // The first packet holds 170 bytes of the PES's data: a start code
        // cut behind its two zeros, of the sequence header or the picture.
        {"a start code cut between packets", 0x02,
         {{std::string(168, '\x55') + I, 3003}, {std::string(160, '\x55') + P, 6006}}, 3003, {2, 3003, 0},
         {2, 3003, 0}},
        // A field pair is one picture, shown from the first field's PTS.
        {"MPEG-2 field pairs, a PES each", 0x02,
         {{mpeg2_field(1, 1), 3003}, {mpeg2_field(1, 2), 4504}, {mpeg2_field(2, 2), 6006}, {mpeg2_field(2, 1), 7507}},
         3003, {2, 3003, 0}, {2, 3003, 0}},
        // Slice headers: first_mb 0, slice_type 7 (I) or 5 (P), pps 0,
        // frame_num in 4 bits, field_pic_flag 1, bottom_field_flag.
        {"H.264 field pairs, a PES each", 0x1B,
         {{h264_field("\x88\x84"), 3003}, {h264_field("\x88\x86"), 4504}, {h264_field("\x9A\x30"), 6006},
          {h264_field("\x9A\x38"), 7507}, {h264_field("\x9A\x38"), 9009}},
         3003, {3, 3003, 0}, {3, 3003, 0}},
        // Pictures before the first IRAP are output, but not RASL pictures:
        // neither those before it nor those of the first CRA.
        {"HEVC CRA", 0x24,
         {{hevc_picture(1), 100}, {hevc_picture(8), 200}, {hevc_picture(21), 9000}, {hevc_picture(8), 3000},
          {hevc_picture(1), 12000}, {hevc_picture(21), 21000}, {hevc_picture(8), 15000}},
         9000, {5, 100, 98}, {7, 100, 98}},
    };
    for (const auto &c : cases) {
        ts_builder b;
        b.program(0x0F, c.video_type);
        for (const auto &p : c.pictures) b.pes(video_pid, 0xE0, p.pts, p.payload, false);
        b.pes(audio_pid, 0xC0, c.audio_pts, adts_frames(2, 2));
        for (bool all : {false, true}) {
            const counted &expected = all ? c.all : c.decoded;
            read_result r = read_ts(b.bytes, -1, all);
            EXPECT_EQ(r.pictures, expected.pictures) << c.what << all;
            if (expected.pictures > 0) {
                EXPECT_EQ(r.frame0_pts, expected.frame0) << c.what << all;
            }
            EXPECT_EQ(r.delay_ms, expected.delay_ms) << c.what << all;
        }
    }
}

// The scan takes the bytes between zero bytes as blocks: a picture is found
// wherever its headers fall against the packets' ends and the room for a
// unit's first bytes, behind a unit that tells nothing (user data, an SEI)
// of bytes with single zeros among them. The first packet holds 170 bytes
// of the PES's data.
TEST(TransportStream, PicturesFoundWhereverTheirHeadersFall) {
    const struct {
        const char *what;
        int video_type;
        std::string unit, picture;
    } codecs[] = {
        {"MPEG-2", 0x02, std::string("\x00\x00\x01\xB2", 4), mpeg2_picture(1)},
        {"H.264", 0x1B, std::string("\x00\x00\x01\x06", 4), h264_picture(5)},
        {"HEVC", 0x24, std::string("\x00\x00\x01\x4E\x01", 5), hevc_picture(19)},
    };
    for (const auto &codec : codecs) {
        for (size_t lead = 60; lead <= 200; ++lead) {
            std::string filler = codec.unit;
            while (filler.size() < lead) filler += filler.size() % 7 == 3 ? '\x00' : '\x55';
            ts_builder b;
            b.program(0x0F, codec.video_type);
            b.pes(video_pid, 0xE0, 3003, filler + codec.picture, false);
            b.pes(video_pid, 0xE0, 6006, codec.picture, false);
            b.pes(audio_pid, 0xC0, 3003, adts_frames(2, 2));
            const read_result r = read_ts_from(b.bytes, -1, false, true);
            EXPECT_EQ(r.pictures, 2u) << codec.what << " behind " << lead << " bytes";
            EXPECT_EQ(r.frame0_pts, 3003) << codec.what << " behind " << lead << " bytes";
        }
    }
}

// The core with -a on a stream of I pictures every 3003 ticks from PTS
// 90000 and audio PES of a frame each at 48 kHz: the trims count pictures,
// a run holds those whose middle falls in it, and a run that holds none is
// left out of the trim text and of the AAC output.
TEST(TransportStream, TrimsCountPicturesAndARunWithoutOneIsLeftOut) {
    struct segment {
        unsigned config;
        int frames;
    };
    const struct {
        const char *what;
        int pictures;
        int64_t audio_start;
        std::vector<segment> audio;
        int32_t target;
        int status;
        std::string trims;
        size_t aac_frames;
    } cases[] = {
        // Picture 29's middle is 178588.5, before the 6ch run's 180240; picture 60's is past 270480.
        {"the pictures nearest the runs", 100, 90000, {{2, 47}, {6, 47}, {2, 50}}, -1, run_done,
         "trim(0,29)++trim(60,91)", 97},
        // The single 6ch frame [178600, 180520) holds no picture's middle.
        {"a run between two middles", 100, 88360, {{2, 47}, {6, 1}, {2, 20}, {6, 30}}, 6, run_done, "trim(43,61)", 30},
        {"no run holds a picture", 100, 88360, {{2, 47}, {6, 1}, {2, 50}}, 6, run_target_absent, "", 0},
        {"the last run after the last picture", 40, 90000, {{2, 47}, {6, 47}, {2, 50}}, -1, run_done, "trim(0,29)", 47},
        // Ten frames before frame 0: the delay drops them from the AAC output.
        {"audio before frame 0", 100, 70800, {{2, 57}, {6, 47}, {2, 50}}, -1, run_done, "trim(0,29)++trim(60,91)", 97},
    };
    const std::string dir = make_scratch_dir();
    for (const auto &c : cases) {
        ts_builder b;
        b.program();
        for (int i = 0; i < c.pictures; ++i) b.pes(video_pid, 0xE0, 90000 + 3003 * i, mpeg2_picture(1), false);
        int64_t pts = c.audio_start;
        for (const segment &s : c.audio)
            for (int f = 0; f < s.frames; ++f, pts += frame_ticks) b.pes(audio_pid, 0xC0, pts, adts_frame(s.config));
        tlv_para para;
        tlv_para_init(&para);
        para.aac_out = 1;
        para.channel = c.target;
        const std::string trim = dir + "/t_trim.txt", aac = dir + "/t_trim.aac";
        std::remove(trim.c_str());
        std::remove(aac.c_str());
        decode_argument(trim.c_str(), para.trim_name);
        decode_argument(aac.c_str(), para.aac_name);
        input_reader in;
        start_memory_reader(&in, reinterpret_cast<const unsigned char *>(b.bytes.data()), b.bytes.size(), read_end);
        testing::internal::CaptureStdout();
        const int status = run_job(&in, &para);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.what << console;
        EXPECT_EQ(read_file(trim), c.trims) << c.what;
        EXPECT_EQ(adts_frame_starts(read_file(aac)).size(), c.aac_frames) << c.what;
    }
    remove_tree(dir);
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
    ASSERT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str(), true));
    const std::string first = adts_frame(2, 3, 300, 1), second = adts_frame(6, 3, 8191, 2);
    store_frame(&store, reinterpret_cast<const unsigned char *>(first.data()), first.size(), {0, 100});
    store_lost_frames(&store, 0x01020304);
    store_frame(&store, reinterpret_cast<const unsigned char *>(second.data()), second.size(), {3, -7});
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

// Without an AAC output a frame is kept as its header: the passes read no more.
TEST(FrameStore, WithoutBodiesKeepsTheHeadersAndTheTimes) {
    const std::string dir = make_scratch_dir();
    const std::wstring beside(dir.begin(), dir.end());
    frame_store store;
    ASSERT_TRUE(open_frame_store(&store, (beside + L"/out_trim.txt").c_str(), false));
    const std::string first = adts_frame(2, 3, 300, 1), second = adts_frame(6, 3, 8191, 2);
    store_frame(&store, reinterpret_cast<const unsigned char *>(first.data()), first.size(), {0, 100});
    store_lost_frames(&store, 7);
    store_frame(&store, reinterpret_cast<const unsigned char *>(second.data()), second.size(), {1, 5});
    ASSERT_TRUE(finish_storing(&store));
    std::string headers, timeline;
    source_frame frame;
    uint32_t missing = 0;
    for (stored_record r; (r = next_stored_record(&store, &frame, &missing)) != stored_end;) {
        ASSERT_NE(r, stored_unread);
        if (r == stored_frame) {
            headers.append(reinterpret_cast<const char *>(frame.bytes), 7);
            timeline += std::to_string(frame.header.aac_frame_length) + "@" + std::to_string(frame.time.base) + ":" +
                        std::to_string(frame.time.ticks) + " ";
        } else {
            timeline += gap(missing) + " ";
        }
    }
    EXPECT_EQ(headers, first.substr(0, 7) + second.substr(0, 7));
    EXPECT_EQ(timeline, "300@0:100 [7 lost] 8191@1:5 ");
    close_frame_store(&store);
    remove_tree(dir);
}

}  // namespace
