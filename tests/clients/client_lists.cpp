// What the clients list of a recording: ffprobe's decoded frames of audio and
// video, the numbers in the video's pixels from ffmpeg's decoder, FFMS2's
// frames through ffms_frames, and the video's packets.
#include "clients.h"
#include "picture_code.h"
#include "program_run.h"

#include <sstream>
#include <stdexcept>

namespace {

std::string run_tool_output(const std::string &name, const std::vector<std::string> &args, std::string *err = nullptr) {
    const std::string path = name.find('/') == std::string::npos ? tool(name) : name;
    const program_result r = run_program(path, args, "/");
    if (r.status != 0) throw std::runtime_error(name + " failed (" + std::to_string(r.status) + "): " + r.err);
    if (err != nullptr) *err = r.err;
    return r.out;
}

// The value of key in a line of ffprobe's compact form ("frame|pts=3|..."),
// or "" where the line has none.
std::string field(const std::string &line, const std::string &key) {
    const std::string wanted = "|" + key + "=";
    const size_t at = line.find(wanted);
    if (at == std::string::npos) return "";
    const size_t start = at + wanted.size();
    return line.substr(start, line.find('|', start) - start);
}

int64_t number(const std::string &text, const std::string &what) {
    if (text.empty() || text == "N/A") throw std::runtime_error("no " + what);
    return std::stoll(text, nullptr, 0);
}

// The lines of ffprobe's compact form that begin with section + "|".
std::vector<std::string> compact_lines(const std::string &out, const std::string &section) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, section.size() + 1, section + "|") == 0) lines.push_back(line + "|");
    return lines;
}

}  // namespace

std::vector<audio_frame> ffprobe_audio(const std::string &file, const std::string &stream) {
    const std::string streams = run_tool_output(
        "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=sample_rate", "-of", "compact", file});
    const std::vector<std::string> stream_lines = compact_lines(streams, "stream");
    if (stream_lines.empty()) throw std::runtime_error("no stream " + stream);
    const int64_t stream_rate = number(field(stream_lines[0], "sample_rate"), "sample rate");
    const std::string out =
        run_tool_output("ffprobe", {"-v", "error", "-select_streams", stream, "-show_frames", "-show_entries",
                                    "frame=pts,channels,nb_samples,sample_rate", "-of", "compact", file});
    std::vector<audio_frame> frames;
    for (const std::string &line : compact_lines(out, "frame")) {
        // ffprobe 5 lists no sample_rate of a frame; the stream's then.
        const std::string rate_text = field(line, "sample_rate");
        const int64_t rate = rate_text.empty() ? stream_rate : number(rate_text, "sample rate");
        frames.push_back({number(field(line, "pts"), "audio pts"), static_cast<int>(number(field(line, "channels"), "channels")),
                          number(field(line, "nb_samples"), "samples") * 90000 / rate});
    }
    return frames;
}

std::vector<shown_picture> ffprobe_pictures(const std::string &file) {
    const std::string listed = run_tool_output(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_frames", "-show_entries",
                    "frame=pts,best_effort_timestamp", "-of", "compact", file});
    // A frame's time is its best-effort timestamp: its pts, except where the
    // decoder's pts go back (a reference picture that a loss delayed keeps
    // its own older pts), where it is the time the frame is shown at, as
    // ffmpeg and the players built on libavcodec show it.
    std::vector<shown_picture> pictures;
    for (const std::string &line : compact_lines(listed, "frame"))
        pictures.push_back({number(field(line, "best_effort_timestamp"), "video pts"), -1});

    // The same decoder through ffmpeg: showinfo's line and the raw luma of
    // each frame, timestamps as the file has them (-copyts), none dropped or
    // doubled (passthrough).
    std::string log;
    const std::string raw = run_tool_output(
        "ffmpeg", {"-nostdin", "-hide_banner", "-v", "info", "-copyts", "-i", file, "-map", "0:v:0", "-vf", "showinfo",
                   "-fps_mode", "passthrough", "-pix_fmt", "gray", "-f", "rawvideo", "-"},
        &log);
    std::vector<int64_t> shown;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("Parsed_showinfo") == std::string::npos) continue;
        const size_t n = line.find(" n:"), pts = line.find(" pts:");
        if (n == std::string::npos || pts == std::string::npos) continue;
        shown.push_back(std::stoll(line.substr(pts + 5)));
    }
    const size_t picture_bytes = size_t{picture_width} * picture_height;
    if (raw.size() != shown.size() * picture_bytes)
        throw std::runtime_error("ffmpeg: " + std::to_string(shown.size()) + " showinfo lines, " +
                                 std::to_string(raw.size()) + " bytes of pictures");
    if (shown.size() != pictures.size())
        throw std::runtime_error("ffprobe lists " + std::to_string(pictures.size()) + " frames, ffmpeg decodes " +
                                 std::to_string(shown.size()));
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (shown[i] != pictures[i].pts)
            throw std::runtime_error("frame " + std::to_string(i) + ": ffprobe pts " + std::to_string(pictures[i].pts) +
                                     ", ffmpeg pts " + std::to_string(shown[i]));
        pictures[i].source = read_picture_code(reinterpret_cast<const uint8_t *>(raw.data() + i * picture_bytes),
                                               picture_width, picture_width, picture_height);
    }
    return pictures;
}

std::vector<shown_picture> ffms_pictures(const std::string &ffms_frames, const std::string &file) {
    const std::string out = run_tool_output(ffms_frames, {file});
    std::vector<shown_picture> pictures;
    std::istringstream in(out);
    long long n = 0, pts = 0;
    int source = 0;
    while (in >> n >> pts >> source) {
        if (n != static_cast<long long>(pictures.size())) throw std::runtime_error("ffms_frames: frame out of order");
        pictures.push_back({pts, source});
    }
    return pictures;
}

std::vector<int64_t> video_packet_pts(const std::string &file) {
    const std::string out = run_tool_output(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_packets", "-show_entries", "packet=pts", "-of",
                    "compact", file});
    std::vector<int64_t> pts;
    for (const std::string &line : compact_lines(out, "packet")) pts.push_back(number(field(line, "pts"), "packet pts"));
    return pts;
}

int stream_pid(const std::string &file, const std::string &stream) {
    const std::string out = run_tool_output(
        "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=id", "-of", "compact", file});
    const std::vector<std::string> lines = compact_lines(out, "stream");
    if (lines.empty()) throw std::runtime_error("no stream " + stream);
    return static_cast<int>(number(field(lines[0], "id"), "stream id"));
}
