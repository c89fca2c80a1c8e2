// Recordings as ffmpeg muxes them: a video whose pictures carry their number
// in the pixels (picture_code.h), and AAC audio whose channel configuration
// changes, made as ADTS segments encoded one by one and put end to end, then
// muxed beside the video with -c copy (the muxer keeps every ADTS header, so
// both configurations reach the transport stream).
#include "clients.h"
#include "picture_code.h"
#include "program_run.h"

#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs ffmpeg in dir with args whose last one names the output; the file
// appears under that name only when complete, so that the test programs
// that share dir, run side by side, never read one half made.
void ffmpeg(const std::string &dir, std::vector<std::string> args) {
    const std::string name = args.back();
    args.back() = "part" + std::to_string(getpid()) + "-" + name;
    std::vector<std::string> all = {"-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    const program_result r = run_program(tool("ffmpeg"), all, dir);
    if (r.status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
    if (std::rename((dir + "/" + args.back()).c_str(), (dir + "/" + name).c_str()) != 0)
        throw std::runtime_error("cannot rename " + args.back());
}

// The same for a file the test writes itself.
void write_whole(const std::string &dir, const std::string &name, const std::string &bytes) {
    const std::string part = dir + "/part" + std::to_string(getpid()) + "-" + name;
    write_file(part, bytes);
    if (std::rename(part.c_str(), (dir + "/" + name).c_str()) != 0) throw std::runtime_error("cannot rename " + part);
}

std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::string name_part(std::string text) {
    for (char &c : text)
        if (c == '/' || c == '-') c = '_';
    return text;
}

std::string layout_name(const std::vector<audio_segment> &layout) {
    std::string name;
    for (const audio_segment &s : layout) name += std::to_string(s.channels) + "x" + number_text(s.seconds) + "_";
    return name;
}

// One ADTS segment: a tone in stereo, noise in 5.1, each with its own bit
// rate. The noise has a fixed seed: the frames' sizes, and so where the
// packets of every stream fall, are the same in every run.
std::string segment(const std::string &dir, const audio_segment &s) {
    const std::string name = "seg" + std::to_string(s.channels) + "x" + number_text(s.seconds) + ".aac";
    if (file_exists(dir + "/" + name)) return read_file(dir + "/" + name);
    const std::string d = number_text(s.seconds);
    if (s.channels == 2)
        ffmpeg(dir, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + d, "-ac", "2", "-c:a", "aac", "-b:a", "64k",
                     "-f", "adts", name});
    else
        ffmpeg(dir, {"-f", "lavfi", "-i", "anoisesrc=r=48000:a=0.05:seed=1:d=" + d, "-af", "aformat=channel_layouts=5.1",
                     "-c:a", "aac", "-b:a", "128k", "-f", "adts", name});
    return read_file(dir + "/" + name);
}

std::string audio_file(const std::string &dir, const std::vector<audio_segment> &layout) {
    const std::string name = "audio_" + layout_name(layout) + ".aac";
    if (!file_exists(dir + "/" + name)) {
        std::string bytes;
        for (const audio_segment &s : layout) bytes += segment(dir, s);
        write_whole(dir, name, bytes);
    }
    return name;
}

std::vector<std::string> video_codec_args(const recording_plan &plan) {
    if (plan.codec == "mpeg2") {
        // ffmpeg's defaults: a GOP of 12, open, here with two B pictures.
        std::vector<std::string> args = {"-c:v", "mpeg2video", "-q:v", "2", "-bf", "2"};
        if (plan.interlaced) args.insert(args.end(), {"-flags", "+ildct+ilme", "-top", "1"});
        return args;
    }
    if (plan.codec == "h264-open" || plan.codec == "h264-closed")
        return {"-c:v", "libx264", "-qp", "10", "-g", "12", "-bf", "2", "-x264-params",
                std::string("b-adapt=0:scenecut=0") + (plan.codec == "h264-open" ? ":open-gop=1" : "")};
    if (plan.codec == "hevc")
        return {"-c:v", "libx265", "-x265-params", "qp=10:keyint=12:bframes=2:b-adapt=0:scenecut=0:log-level=error"};
    throw std::runtime_error("no such codec: " + plan.codec);
}

std::string video_file(const std::string &dir, const recording_plan &plan) {
    const std::string name = "video_" + plan.codec + (plan.interlaced ? "_i_" : "_") + name_part(plan.rate) + "_" +
                             number_text(plan.seconds) + ".ts";
    if (file_exists(dir + "/" + name)) return name;
    const std::string source = "color=c=black:s=" + std::to_string(picture_width) + "x" +
                               std::to_string(picture_height) + ":r=" + plan.rate + ":d=" +
                               number_text(plan.seconds) + ",format=gray,geq=lum='" + picture_code_luma() +
                               "',format=yuv420p";
    std::vector<std::string> args = {"-f", "lavfi", "-i", source};
    const std::vector<std::string> codec = video_codec_args(plan);
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-f", "mpegts", name});
    ffmpeg(dir, args);
    return name;
}

}  // namespace

std::string tool(const std::string &name) { return program_on_path(name); }

std::string recordings_dir(const std::string &root) {
    struct stat self;
    if (stat("/proc/self/exe", &self) != 0) throw std::runtime_error("cannot stat the test program");
    const std::string name = std::to_string(static_cast<long long>(self.st_mtim.tv_sec)) + "." +
                             std::to_string(static_cast<long long>(self.st_mtim.tv_nsec));
    std::error_code ignored;
    std::filesystem::create_directories(root + "/" + name, ignored);
    for (const auto &entry : std::filesystem::directory_iterator(root, ignored))
        if (entry.path().filename() != name) std::filesystem::remove_all(entry.path(), ignored);
    return root + "/" + name;
}

bool ffmpeg_has_encoder(const std::string &name) {
    if (tool("ffmpeg").empty()) return false;
    const program_result r = run_program(tool("ffmpeg"), {"-hide_banner", "-encoders"}, "/");
    return r.out.find(" " + name + " ") != std::string::npos;
}

std::string recording(const std::string &dir, const recording_plan &plan) {
    std::string name = "rec_" + plan.codec + (plan.interlaced ? "_i_" : "_") + name_part(plan.rate) + "_" +
                       number_text(plan.seconds) + "_" + layout_name(plan.layout) + number_text(plan.audio_behind);
    if (plan.ts_offset != 0) name += "_off" + number_text(plan.ts_offset);
    if (!plan.first_audio.empty()) name += "_after_" + layout_name(plan.first_audio);
    name = name_part(name) + ".ts";
    if (file_exists(dir + "/" + name)) return dir + "/" + name;

    const std::string video = video_file(dir, plan), audio = audio_file(dir, plan.layout);
    const std::string offset = number_text(plan.audio_behind < 0 ? -plan.audio_behind : plan.audio_behind);
    std::vector<std::string> args;
    if (plan.audio_behind < 0) args.insert(args.end(), {"-itsoffset", offset});
    args.insert(args.end(), {"-i", video});
    std::vector<std::string> maps = {"-map", "0:v"};
    if (!plan.first_audio.empty()) {
        args.insert(args.end(), {"-i", audio_file(dir, plan.first_audio)});
        maps.insert(maps.end(), {"-map", "1:a"});
    }
    if (plan.audio_behind > 0) args.insert(args.end(), {"-itsoffset", offset});
    args.insert(args.end(), {"-i", audio});
    maps.insert(maps.end(), {"-map", plan.first_audio.empty() ? "1:a" : "2:a"});
    args.insert(args.end(), maps.begin(), maps.end());
    args.insert(args.end(), {"-c", "copy"});
    if (plan.ts_offset != 0) args.insert(args.end(), {"-output_ts_offset", number_text(plan.ts_offset)});
    args.insert(args.end(), {"-f", "mpegts", name});
    ffmpeg(dir, args);
    return dir + "/" + name;
}
