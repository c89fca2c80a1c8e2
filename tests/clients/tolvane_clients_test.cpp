// tolvane against the clients a user cuts with: each row a recording that
// ffmpeg makes (clients.h), edited as reception or a cutter leaves it, and
// tolvane's trims compared with the trims that the client's own list of
// pictures and ffprobe's list of audio frames give (expected_trims.cpp).
// The default (-c decoded) counts the pictures ffprobe's decoder gives;
// -c all those FFMS2 shows, frame i at the i-th PTS of the pictures in the file.
// Every row runs with both clients.
#include "clients.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum class edit { none, cut, cut_mid_pes, drop, drop_audio, drop_video, shift_pes, join, packets_192 };

struct row {
    std::string name;
    recording_plan plan;
    edit change = edit::none;
    size_t pes = 0;           // cut: the video PES (decode order) the stream starts at
    double at = 0;            // drop: seconds past the first audio PES
    size_t count = 0;         // drop: packets; 0 for two seconds' worth
    bool aac = false;         // -a
    bool second_audio = false;  // the plan's second audio stream, by -p
    // The picture numbers in the pixels of each trim's first frame, where a
    // row writes them out.
    std::vector<int> first_sources;
};

// A row in gtest's messages: its name.
void PrintTo(const row &r, std::ostream *os) { *os << r.name; }

std::string shared_dir;

// A join's second part: its own timestamp base, far ahead of the first.
constexpr double second_base_seconds = 5000;

recording_plan second_part_plan(const recording_plan &first) {
    recording_plan second = first;
    second.layout = {{6, 2}, {2, 4}, {6, 2}};
    second.seconds = 8;
    second.ts_offset = second_base_seconds;
    return second;
}

int64_t twice_picture_ticks(const std::string &rate) {
    const size_t slash = rate.find('/');
    const int64_t num = std::stoll(rate.substr(0, slash));
    const int64_t den = slash == std::string::npos ? 1 : std::stoll(rate.substr(slash + 1));
    return 180000 * den / num;
}

// The ADTS frames of an AAC file as channel configurations; throws where the
// bytes are no whole frames.
std::vector<int> adts_configurations(const std::string &bytes) {
    std::vector<int> configurations;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char *h = reinterpret_cast<const unsigned char *>(bytes.data() + at);
        if (at + 7 > bytes.size() || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
            throw std::runtime_error("no ADTS frame at byte " + std::to_string(at));
        configurations.push_back(((h[2] & 1) << 2) | (h[3] >> 6));
        const size_t length = ((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5);
        if (length < 7 || at + length > bytes.size()) throw std::runtime_error("ADTS frame cut short");
        at += length;
    }
    return configurations;
}

// The line of the console that begins with start, or "".
std::string line_starting(const std::string &console, const std::string &start, std::string *next = nullptr) {
    for (size_t at = 0; at < console.size();) {
        size_t end = console.find('\n', at);
        if (end == std::string::npos) end = console.size();
        if (console.compare(at, start.size(), start) == 0) {
            if (next != nullptr) {
                const size_t after = end + 1 < console.size() ? console.find('\n', end + 1) : std::string::npos;
                *next = end + 1 < console.size() ? console.substr(end + 1, after - end - 1) : "";
            }
            return console.substr(at, end - at);
        }
        at = end + 1;
    }
    return "";
}

class TolvaneClients : public ::testing::TestWithParam<row> {
protected:
    static void SetUpTestSuite() {
        if (!tool("ffmpeg").empty() && !tool("ffprobe").empty()) shared_dir = recordings_dir(CLIENT_RECORDINGS_DIR);
    }

    std::string dir;
    void SetUp() override {
        if (shared_dir.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed on PATH (Debian: ffmpeg)";
        if (GetParam().plan.codec == "hevc" && !ffmpeg_has_encoder("libx265"))
            GTEST_SKIP() << "this ffmpeg has no libx265 to make HEVC";
        dir = make_scratch_dir();
    }
    void TearDown() override {
        if (!dir.empty()) remove_tree(dir);
    }

    // The row's recording, edited, as rec.ts in the row's folder; what a
    // PES shift changed goes to *shifted.
    std::string make_input(const row &r, std::vector<shifted_pes> *shifted, std::vector<std::string> *sources) {
        sources->push_back(recording(shared_dir, r.plan));
        const std::string whole = read_file(sources->back());
        const int audio_pid = first_pid_of_type(whole, 0x0F);
        std::string ts = whole;
        switch (r.change) {
        case edit::none: break;
        case edit::cut:
        case edit::cut_mid_pes: ts = cut_at_pes(whole, video_pid_of(whole), r.pes, r.change == edit::cut_mid_pes); break;
        case edit::drop: {
            const size_t from = packet_at_audio_time(whole, audio_pid, r.at);
            const size_t count = r.count > 0 ? r.count : packet_at_audio_time(whole, audio_pid, r.at + 2) - from;
            ts = without_packets(whole, from, count);
            break;
        }
        case edit::drop_audio:
            ts = without_packets(whole, packet_at_audio_time(whole, audio_pid, r.at), r.count, audio_pid);
            break;
        case edit::drop_video:
            ts = without_packets(whole, packet_at_audio_time(whole, audio_pid, r.at), r.count, video_pid_of(whole));
            break;
        case edit::shift_pes: {
            // One PES an hour later in the first run, another an hour earlier
            // in the last.
            const std::vector<pes_start> starts = pes_starts(whole, audio_pid);
            const auto pes_at = [&](double seconds) {
                const size_t packet = packet_at_audio_time(whole, audio_pid, seconds);
                size_t k = 0;
                while (starts[k].packet != packet) ++k;
                return k;
            };
            shifted_pes first, second;
            ts = with_pes_shifted(whole, audio_pid, pes_at(1.5), 3600 * 90000, &first);
            ts = with_pes_shifted(ts, audio_pid, pes_at(8.5), -3600 * 90000, &second);
            *shifted = {first, second};
            break;
        }
        case edit::join:
            sources->push_back(recording(shared_dir, second_part_plan(r.plan)));
            ts = joined(whole, read_file(sources->back()));
            break;
        case edit::packets_192: ts = as_192_byte_packets(whole); break;
        }
        write_file(dir + "/rec.ts", ts);
        // To look at a row's input with the clients by hand.
        if (const char *keep = std::getenv("TOLVANE_CLIENTS_KEEP")) write_file(std::string(keep) + "/" + r.name + ".ts", ts);
        return dir + "/rec.ts";
    }
};

TEST_P(TolvaneClients, TrimsArePicturesTheClientShows) {
    const row &r = GetParam();
    std::vector<shifted_pes> shifted;
    std::vector<std::string> sources;
    const std::string rec = make_input(r, &shifted, &sources);
    const std::string stream = r.second_audio ? "a:1" : "a:0";

    // The audio timeline: a PES moved on purpose stays where its frames were.
    std::vector<audio_frame> audio = ffprobe_audio(rec, stream);
    for (const shifted_pes &s : shifted)
        for (audio_frame &a : audio) {
            const int64_t into = ((a.pts - s.pts - s.delta) % pts_modulus + pts_modulus) % pts_modulus;
            if (into < s.frames * a.ticks) {
                a.pts = s.pts + into;
            }
        }
    const int64_t second_part_from =
        r.change == edit::join ? static_cast<int64_t>(second_base_seconds / 2 * 90000) : INT64_MAX;

    const std::vector<shown_picture> decoded = ffprobe_pictures(rec);
    // Where each picture is in the recording before the edit (and in the
    // second part of a join): its number's PTS. ffprobe's decoder shows the
    // pictures there unless packets were lost.
    std::vector<std::map<int, int64_t>> source_times;
    for (const std::string &source : sources) {
        source_times.emplace_back();
        for (const shown_picture &p : ffprobe_pictures(source))
            if (p.source >= 0) source_times.back()[p.source] = p.pts;
    }
    if (source_times.size() < 2) source_times.push_back(source_times[0]);
    if (r.change != edit::drop && r.change != edit::drop_video) {
        for (const shown_picture &p : decoded) {
            const auto &times = source_times[p.pts >= second_part_from ? 1 : 0];
            EXPECT_TRUE(times.count(p.source) == 1 && times.at(p.source) == p.pts)
                << "ffprobe shows picture " << p.source << " at " << p.pts;
        }
    }
    for (const std::string client : {"decoded", "all"}) {
        SCOPED_TRACE("-c " + client);
        std::vector<shown_picture> pictures = decoded;
        if (client == "all") {
#ifdef FFMS_FRAMES_PATH
            pictures = ffms_pictures(FFMS_FRAMES_PATH, rec);
            // FFMS2 shows a frame for every picture whose PES starts in the
            // file; its own times are no help (it gives its frames the sorted
            // DTS), and after a cut or a loss frame i no longer shows the
            // picture of the i-th PTS (an MPEG-2 stream repeats its first
            // whole picture for the pictures it cannot decode, an H.264 one
            // moves every picture up and repeats its last). The editor plays
            // frame i for the i-th of those pictures in display order: its time
            // is the i-th PTS of the PES starts, sorted.
            std::vector<int64_t> starts = video_packet_pts(rec);
            std::sort(starts.begin(), starts.end());
            EXPECT_EQ(pictures.size(), starts.size()) << "FFMS2 shows every picture whose PES starts in the file";
            pictures.resize(std::min(pictures.size(), starts.size()));
            for (size_t i = 0; i < pictures.size(); ++i) pictures[i].pts = starts[i];
#else
            GTEST_SKIP() << "FFMS2 was not found when the tests were built (Debian: libffms2-dev, pkg-config)";
#endif
        }
        const expected_result want =
            expected_trims(audio, pictures, twice_picture_ticks(r.plan.rate), second_part_from);

        std::vector<std::string> args = {"-i", "rec.ts", "-o", "out"};
        if (client == "all") args.insert(args.end(), {"-c", "all"});
        if (r.second_audio) args.insert(args.end(), {"-p", std::to_string(stream_pid(rec, stream))});
        if (r.aac) args.push_back("-a");
        std::remove((dir + "/out_trim.txt").c_str());
        std::remove((dir + "/out_trim.aac").c_str());
        const program_result got = run_program(TOLVANE_PATH, args, dir);

        EXPECT_EQ(got.status, 0) << got.out << got.err;
        EXPECT_EQ(file_exists(dir + "/out_trim.txt") ? read_file(dir + "/out_trim.txt") : "(none)", want.trim_text)
            << got.out;
        std::string next;
        EXPECT_EQ(line_starting(got.out, "DELAY = ", &next), "DELAY = " + std::to_string(want.delay_ms) + "ms");
        EXPECT_EQ(next, "映像 = " + std::to_string(want.pictures) + "フレーム (" + client + ")");
        if (r.aac && file_exists(dir + "/out_trim.aac")) {
            const std::vector<int> frames = adts_configurations(read_file(dir + "/out_trim.aac"));
            EXPECT_EQ(frames.size(), want.aac_frames);
            EXPECT_EQ(std::count(frames.begin(), frames.end(), want.target), static_cast<long>(frames.size()));
        } else if (r.aac) {
            ADD_FAILURE() << "no out_trim.aac";
        }
        if (!r.first_sources.empty()) {
            std::vector<int> sources;
            for (const auto &t : want.trims) sources.push_back(pictures[t.first].source);
            EXPECT_EQ(sources, r.first_sources) << "picture numbers at the trims' first frames";
        }
    }
}

recording_plan mpeg2(const std::string &rate = "30000/1001") {
    recording_plan s;
    s.rate = rate;
    return s;
}

recording_plan with_codec(const std::string &codec) {
    recording_plan s;
    s.codec = codec;
    return s;
}

std::vector<row> rows() {
    std::vector<row> all;
    const auto add = [&](const std::string &name, const recording_plan &plan, edit change = edit::none,
                         bool aac = false) -> row & {
        row r;
        r.name = name;
        r.plan = plan;
        r.change = change;
        r.aac = aac;
        all.push_back(r);
        return all.back();
    };
    // Audio 0.1 s behind: the first run's trim starts on the fourth picture.
    add("mpeg2_2997", mpeg2(), edit::none, true).first_sources = {3, 215};
    add("mpeg2_25", mpeg2("25"));
    add("mpeg2_5994", mpeg2("60000/1001"), edit::none, true);
    recording_plan interlaced = mpeg2();
    interlaced.interlaced = true;
    add("mpeg2_interlaced", interlaced);
    add("h264_open_gop", with_codec("h264-open"), edit::none, true);
    add("h264_closed_gop", with_codec("h264-closed"));
    add("hevc", with_codec("hevc"));
    recording_plan ahead = mpeg2();
    ahead.audio_behind = -0.25;
    add("audio_ahead", ahead, edit::none, true);
    recording_plan ahead_h264 = with_codec("h264-open");
    ahead_h264.audio_behind = -0.25;
    add("audio_ahead_h264", ahead_h264);
    recording_plan behind = mpeg2();
    behind.audio_behind = 0.4;
    add("audio_behind", behind, edit::none, true);

    // A cut at each picture of the second GOP, in decode order, and a few
    // inside a picture's PES.
    for (const char *codec : {"mpeg2", "h264-open"})
        for (size_t k = 12; k < 24; ++k)
            add(std::string("cut_") + codec + "_pes" + std::to_string(k), with_codec(codec), edit::cut).pes = k;
    for (size_t k : {12, 13, 15}) add("cut_mpeg2_inside_pes" + std::to_string(k), mpeg2(), edit::cut_mid_pes).pes = k;

    // Reception drops in the first run: every PID, then the audio alone and
    // the video alone (16 packets leave the continuity counter as it was; 15
    // bring it to the last kept packet's value).
    for (size_t count : {1, 10, 100}) {
        row &r = add("drop_" + std::to_string(count), mpeg2(), edit::drop, true);
        r.at = 1.5;
        r.count = count;
    }
    add("drop_2s", mpeg2(), edit::drop, true).at = 0.5;
    for (size_t count : {1, 15, 16}) {
        row &r = add("drop_audio_" + std::to_string(count), mpeg2(), edit::drop_audio, true);
        r.at = 1.5;
        r.count = count;
    }
    for (size_t count : {15, 31}) {
        row &r = add("drop_video_" + std::to_string(count), mpeg2(), edit::drop_video, true);
        r.at = 1.5;
        r.count = count;
    }

    add("pes_pts_off_by_an_hour", mpeg2(), edit::shift_pes, true);
    add("discontinuity_join", mpeg2(), edit::join, true);
    recording_plan wrapping = mpeg2();
    // 2^33 ticks are 95443.72 s: the timestamps wrap about 5 s in.
    wrapping.ts_offset = 95443.7176 - 1.4 - 5;
    add("pts_wrap", wrapping, edit::none, true);
    add("packets_192", mpeg2(), edit::packets_192);
    recording_plan two = mpeg2();
    two.first_audio = {{6, 10}};
    add("second_audio_by_pid", two, edit::none, true).second_audio = true;
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, TolvaneClients, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<row> &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
