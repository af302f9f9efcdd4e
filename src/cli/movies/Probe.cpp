// What a movie holds, from ffprobe's JSON: the first video stream's size, frame count,
// rate and pixel format (its alpha and its bits from ffprobe's own table of formats), and
// whether there is audio. Nothing is decoded.
#include "Containers.h"
#include "MoviesInternal.h"
#include "cli/run/Names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace Quivara::Cli::Movies {
namespace {

using nlohmann::json;

std::optional<std::int64_t> WholeNumber(const std::string& text) {
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// "30000/1001"; none for "0/0" and the like.
std::optional<Rate> ParseRate(const json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    const auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto n = WholeNumber(text.substr(0, slash)), d = WholeNumber(text.substr(slash + 1));
    if (!n || !d || *n <= 0 || *d <= 0 || *n > INT32_MAX || *d > INT32_MAX) return std::nullopt;
    // No film runs faster; such a figure is a container's time base, not a frame rate.
    if (double(*n) / double(*d) > 1000) return std::nullopt;
    return Rate{std::uint32_t(*n), std::uint32_t(*d)};
}

std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// ffprobe's JSON, read whole. Throws with ffprobe's own reason when it fails.
json RunProbe(const std::string& path, std::vector<std::string> args, const StopToken& stop) {
    std::vector<std::string> argv{RequireProgram("ffprobe"), "-v", "error", "-hide_banner"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-of", "json", FileUrl(path)});
    ChildProcess probe(std::move(argv), ChildProcess::Stream::None, ChildProcess::Stream::Pipe);
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = probe.Read(buffer, sizeof buffer, stop)) > 0;) out.append(buffer, n);
    if (!probe.Wait(stop)) {
        std::string why = probe.LastErrorLine();
        // ffprobe names the file as it was given, URL and all; the message names it already.
        const std::string prefix = FileUrl(path) + ": ";
        if (why.starts_with(prefix)) why.erase(0, prefix.size());
        throw std::runtime_error(fmt::format("{}: not a readable movie: {}", path,
                                             why.empty() ? probe.Failure() : why));
    }
    json j = json::parse(out, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error(fmt::format("{}: ffprobe gave output that is not JSON", path));
    return j;
}

// "00:00:02.000000000", as Matroska's DURATION tag gives it; 0 when it is not that.
double ClockSeconds(const std::string& text) {
    int hours = 0, minutes = 0;
    double secs = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d:%d:%lf%c", &hours, &minutes, &secs, &end) != 3) return 0;
    if (hours < 0 || minutes < 0 || minutes > 59 || !(secs >= 0 && secs < 60)) return 0;
    return hours * 3600.0 + minutes * 60.0 + secs;
}

}  // namespace

bool Available() { return true; }

std::string FileUrl(const std::string& path) {
    // As a file: URL, a name with a colon ("take:2.mov") or one like a protocol is a file.
    return "file:" + path;
}

std::string RequireProgram(const std::string& name) {
    const std::string found = FindProgram(name);
    if (found.empty()) {
        throw std::runtime_error(fmt::format("{}: not found on PATH; movies are read and written through it "
                                             "(Debian: apt-get install ffmpeg)",
                                             name));
    }
    return found;
}

namespace {

// A movie input is a regular file, as a still is: ffprobe and then ffmpeg each read it
// from its start, and a named pipe or a device would keep ffprobe waiting for ever.
void CheckMovieFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    const char* kind = nullptr;
    switch (status.type()) {
    case fs::file_type::regular: return;
    case fs::file_type::not_found: throw std::runtime_error(fmt::format("{}: no such file", path));
    case fs::file_type::directory: throw std::runtime_error(fmt::format("{}: is a folder, not a movie file", path));
    case fs::file_type::character: kind = "a character device"; break;
    case fs::file_type::block: kind = "a block device"; break;
    case fs::file_type::fifo: kind = "a named pipe"; break;
    case fs::file_type::socket: kind = "a socket"; break;
    default: kind = "not a regular file"; break;
    }
    throw std::runtime_error(fmt::format("{}: is {}; inputs are movie files (regular files)", path, kind));
}

// The packets of stream `stream` in ffprobe's JSON, which listed `asked` packets at most
// (of this stream, or of them all when each names its stream).
PacketIndex ReadPackets(const json& j, int stream, std::int64_t asked) {
    PacketIndex index;
    const json none = json::array();
    const json& packets = j.contains("packets") ? j["packets"] : none;
    for (const json& p : packets) {
        if (p.contains("stream_index") && p.value("stream_index", -1) != stream) continue;
        if (!p.contains("pts") || !p["pts"].is_number_integer()) {
            index.Usable = false;
            continue;
        }
        const std::int64_t pts = p["pts"].get<std::int64_t>();
        const std::string flags = Text(p, "flags");
        if (flags.find('K') != std::string::npos) index.Keys.push_back(pts);
        if (flags.find('D') == std::string::npos) index.Kept.push_back(pts);
    }
    std::sort(index.Kept.begin(), index.Kept.end());
    index.Complete = std::int64_t(packets.size()) < asked;
    for (const json& s : j.contains("streams") ? j["streams"] : none) {
        if (s.value("index", -1) != stream) continue;
        const std::string base = Text(s, "time_base");
        const auto slash = base.find('/');
        if (slash == std::string::npos) continue;
        index.TimeBaseNum = WholeNumber(base.substr(0, slash)).value_or(0);
        index.TimeBaseDen = WholeNumber(base.substr(slash + 1)).value_or(0);
    }
    return index;
}

// What the probe asks for, besides the streams, when the decode starts at `first`: the
// packets up to a little past it, of every stream (the count is of them all, and an audio
// stream may have two packets for each frame).
std::int64_t PacketsToList(std::int64_t first) {
    return first > INT64_MAX / 3 - 4 * ReorderingPackets ? INT64_MAX : 3 * (first + 4 * ReorderingPackets);
}

std::optional<SeekPoint> SeekPointIn(const PacketIndex& index, std::int64_t first) {
    if (!index.Usable || index.TimeBaseNum <= 0 || index.TimeBaseDen <= 0) return std::nullopt;
    if (std::int64_t(index.Kept.size()) <= first) return std::nullopt;
    if (std::adjacent_find(index.Kept.begin(), index.Kept.end()) != index.Kept.end()) return std::nullopt;
    const std::int64_t framePts = index.Kept[std::size_t(first)];
    std::optional<std::int64_t> key;
    for (const std::int64_t k : index.Keys) {
        if (k <= framePts && (!key || k > *key)) key = k;
    }
    if (!key) return std::nullopt;
    // Microseconds to the nearest: ffmpeg rounds them to the nearest tick of the time
    // base, which is the key frame's own stamp wherever a tick is longer than that.
    const __int128 scaled = __int128(*key) * index.TimeBaseNum * 1000000;
    const __int128 den = index.TimeBaseDen;
    const __int128 micro = (scaled >= 0 ? scaled + den / 2 : scaled - den / 2) / den;
    const __int128 magnitude = micro < 0 ? -micro : micro;
    if (magnitude / 1000000 > INT64_MAX) return std::nullopt;
    const auto whole = std::int64_t(magnitude / 1000000), fraction = std::int64_t(magnitude % 1000000);
    return SeekPoint{fmt::format("{}{}.{:06}", micro < 0 ? "-" : "", whole, fraction), framePts};
}

}  // namespace

MovieInfo ProbeMovie(const std::string& path, const StopToken& stop, std::int64_t firstFrame) {
    CheckMovieFile(path);
    std::vector<std::string> args{"-show_streams", "-show_format", "-show_pixel_formats"};
    // A late start lists the packets it seeks by in the same run: ffprobe's start-up is
    // most of what a listing costs.
    if (firstFrame > 0) {
        args.insert(args.end(), {"-show_entries", "packet=stream_index,pts,flags", "-read_intervals",
                                 fmt::format("%+#{}", PacketsToList(firstFrame))});
    }
    const json j = RunProbe(path, args, stop);
    MovieInfo info;
    const json* video = nullptr;  // points into j
    const json noStreams = json::array();
    for (const json& s : j.contains("streams") ? j["streams"] : noStreams) {
        const std::string type = Text(s, "codec_type");
        if (type == "audio") {
            if (!info.Audio) info.AudioCodec = Text(s, "codec_name");
            info.Audio = true;
        }
        // A cover picture is a video stream of one frame: not the movie.
        const bool cover = s.contains("disposition") && s["disposition"].value("attached_pic", 0) != 0;
        if (type == "video" && !cover && video == nullptr) video = &s;
    }
    if (video == nullptr) throw std::runtime_error(fmt::format("{}: holds no video stream", path));
    const json& v = *video;
    info.Stream = v.value("index", 0);
    info.Codec = Text(v, "codec_name");
    info.PixelFormat = Text(v, "pix_fmt");
    info.Width = v.value("width", 0);
    info.Height = v.value("height", 0);
    // Decoding turns the picture upright, as players show it.
    double rotation = 0;
    for (const json& side : v.value("side_data_list", json::array())) {
        if (side.contains("rotation") && side["rotation"].is_number()) rotation = side["rotation"].get<double>();
    }
    if (const std::string rotate = v.contains("tags") ? Text(v["tags"], "rotate") : ""; !rotate.empty()) {
        rotation = WholeNumber(rotate).value_or(0);
    }
    if (std::lround(std::abs(rotation)) % 180 == 90) std::swap(info.Width, info.Height);
    if (info.Width <= 0 || info.Height <= 0) throw std::runtime_error(fmt::format("{}: the video has no pixels", path));
    if (!WithinSampleReach(info.Width, info.Height)) {
        throw std::runtime_error(fmt::format("{}: {}", path, SampleReachRefusal(info.Width, info.Height)));
    }
    // The average over the file, else the stream's base rate.
    info.FrameRate = ParseRate(v.value("avg_frame_rate", json()));
    if (!info.FrameRate) info.FrameRate = ParseRate(v.value("r_frame_rate", json()));
    for (const json& f : j.value("pixel_formats", json::array())) {
        if (Text(f, "name") != info.PixelFormat) continue;
        info.Alpha = f.contains("flags") && f["flags"].value("alpha", 0) != 0;
        for (const json& c : f.value("components", json::array())) info.Deep = info.Deep || c.value("bit_depth", 8) > 8;
    }
    // The container's count where it keeps one (MP4, MOV) and its duration agrees. An
    // edit list (a clip cut without re-encoding) leaves the frames before its start in
    // the count, and the decoder drops them: then, and where there is no count, the
    // packets are listed and those marked to be dropped left out, which reads the file but
    // decodes nothing.
    const auto listed = WholeNumber(Text(v, "nb_frames"));
    const std::string duration = Text(v, "duration");
    const double seconds = duration.empty() ? 0 : std::strtod(duration.c_str(), nullptr);
    const bool agrees = listed && *listed > 0 && info.FrameRate && seconds > 0 &&
                        std::abs(double(*listed) - seconds * info.FrameRate->Numerator / info.FrameRate->Denominator) <= 1.5;
    if (firstFrame > 0) {
        info.Packets = std::make_shared<const PacketIndex>(ReadPackets(j, info.Stream, PacketsToList(firstFrame)));
    }
    info.Frames = agrees ? *listed : CountKeptPackets(path, info.Stream, stop);
    if (info.Frames <= 0) throw std::runtime_error(fmt::format("{}: the video holds no frames", path));
    // A file cut short (a copy or a download that stopped) may still declare what it
    // held: Matroska writes the duration at its start, the stream's own at its end.
    double declared = seconds;
    if (declared <= 0 && v.contains("tags")) declared = ClockSeconds(Text(v["tags"], "DURATION"));
    if (declared <= 0 && j.contains("format")) {
        const std::string whole = Text(j["format"], "duration");
        declared = whole.empty() ? 0 : std::strtod(whole.c_str(), nullptr);
    }
    if (info.FrameRate && declared > 0 && std::isfinite(declared) && declared < 1e9) {
        const Rate r = *info.FrameRate;
        const double frames = std::round(declared * r.Numerator / r.Denominator);
        if (frames > double(info.Frames) + 1.5) {
            info.Declared = fmt::format("{:g} s, {:.0f} frames at {}", declared, frames,
                                        r.Denominator == 1 ? fmt::format("{} fps", r.Numerator)
                                                           : fmt::format("{}/{} fps", r.Numerator, r.Denominator));
        }
    }
    return info;
}

std::int64_t CountKeptPackets(const std::string& path, int stream, const StopToken& stop) {
    const json packets = RunProbe(path, {"-select_streams", fmt::format("{}", stream), "-show_entries", "packet=flags"},
                                  stop);
    std::int64_t kept = 0;
    if (!packets.contains("packets")) return 0;
    for (const json& p : packets["packets"]) {
        if (Text(p, "flags").find('D') == std::string::npos) ++kept;
    }
    return kept;
}

std::optional<SeekPoint> FindSeekPoint(const std::string& path, const MovieInfo& info, std::int64_t first,
                                       const StopToken& stop) {
    if (first <= 0) return std::nullopt;
    if (info.Packets && Reaches(*info.Packets, first)) return SeekPointIn(*info.Packets, first);
    // Listed up to a little past the frame: a start early in a long movie stays cheap.
    for (std::int64_t want = first + 4 * ReorderingPackets;; want = want > INT64_MAX / 2 ? INT64_MAX : want * 2) {
        const json j = RunProbe(path,
                                {"-select_streams", fmt::format("{}", info.Stream), "-read_intervals",
                                 fmt::format("%+#{}", want), "-show_entries", "stream=index,time_base:packet=pts,flags"},
                                stop);
        const PacketIndex index = ReadPackets(j, info.Stream, want);
        if (!index.Usable) return std::nullopt;
        if (Reaches(index, first)) return SeekPointIn(index, first);
    }
}

bool MadeByTool(const std::string& path, const std::string& note, const StopToken& stop) {
    try {
        const json j = RunProbe(path, {"-show_entries", "format_tags=comment"}, stop);
        if (!j.contains("format") || !j["format"].contains("tags")) return false;
        // Containers spell the tag's name in their own case.
        for (const auto& [name, value] : j["format"]["tags"].items()) {
            if (Lower(name) == "comment" && value.is_string() && value.get<std::string>() == note) return true;
        }
    } catch (const std::runtime_error&) {
    }
    return false;
}

std::int64_t CountFrames(const std::string& path, const StopToken& stop) {
    json counted = RunProbe(path, {"-select_streams", "v:0", "-count_packets", "-show_entries", "stream=nb_read_packets"},
                            stop);
    const json streams = counted.value("streams", json::array());
    return streams.empty() ? 0 : WholeNumber(Text(streams[0], "nb_read_packets")).value_or(0);
}

}  // namespace Quivara::Cli::Movies
