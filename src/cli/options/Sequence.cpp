/*
 * Handles numbered sequences: it finds the frame-number pattern in a path, reads frame ranges,
 * slices and rates from text, and maps frames to file names, list positions and times. A frame
 * list is stored as ascending runs with the list index at which each run starts, which lets
 * lookups use binary search and keeps a long range as small as a short one. Slicing goes through
 * the same run-appending step as building a list, so the run starts and the count stay in step.
 * Text that does not fit is refused with a UsageError quoting it.
 */
#include "cli/options/Sequence.h"

#include "cli/options/CommandLine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <limits>
#include <stdexcept>

namespace Quivara::Cli {
namespace {

// Accepts the text only if all of it is one decimal number. std::from_chars takes a minus sign but
// no plus and no leading space, so callers check for negatives themselves; "12a" fails because the
// end is not reached, and overflow fails through the error code.
std::optional<std::int64_t> Whole(const std::string& text) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
    return v;
}

// Frame numbers stay well inside the 32-bit time of the host records.
constexpr std::int64_t MaxFrame = 99999999;
// Padding beyond this is surely a typing slip.
constexpr std::size_t MaxWidth = 12;

}  // namespace

// Gives nothing when the name holds no pattern, and throws when it holds two, since it would be
// unclear which one carries the frame number.
std::optional<FramePattern> FramePattern::Find(const std::string& what, const std::string& path) {
    // Only the file name: a '#' or '%' in a folder name is not a frame number.
    const std::size_t nameStart = std::filesystem::path(path).has_parent_path()
                                      ? path.size() - std::filesystem::path(path).filename().string().size()
                                      : 0;
    std::optional<FramePattern> found;
    for (std::size_t i = nameStart; i < path.size(); ++i) {
        FramePattern p;
        std::size_t end = i;
        std::size_t width = 0;
        if (path[i] == '#') {
            while (end < path.size() && path[end] == '#') ++end;
            width = end - i;
        } else if (path[i] == '%') {
            std::size_t j = i + 1;
            p.zeroPad_ = j < path.size() && path[j] == '0';
            while (j < path.size() && std::isdigit(static_cast<unsigned char>(path[j]))) ++j;
            // A '%' that does not lead to digits and a 'd' is ordinary text, and the scan goes on
            // with the next character.
            if (j >= path.size() || path[j] != 'd') continue;
            const std::string digits = path.substr(i + 1, j - i - 1);
            const auto n = digits.empty() ? std::optional<std::int64_t>(0) : Whole(digits);
            // "%04d" gives width 4 and "%d" gives 0, meaning no padding. A width too large, even
            // one that overflows, becomes MaxWidth + 1 so that the check below reports it.
            width = n && *n <= std::int64_t{MaxWidth} ? static_cast<std::size_t>(*n) : MaxWidth + 1;
            end = j + 1;
        } else {
            continue;
        }
        if (width > MaxWidth) {
            throw UsageError(fmt::format("{} \"{}\": frame numbers of at most {} digits", what, path, MaxWidth));
        }
        p.width_ = static_cast<int>(width);
        if (found) throw UsageError(fmt::format("{} \"{}\": more than one frame-number pattern", what, path));
        p.prefix_ = path.substr(0, i);
        p.suffix_ = path.substr(end);
        found = p;
        // The loop's own increment then lands on the first character after the pattern.
        i = end - 1;
    }
    return found;
}

// The width is a minimum: at width 4, frame 7 becomes "0007" or is padded with spaces, while frame
// 12345 keeps its five digits.
std::string FramePattern::Expand(std::int64_t frame) const {
    return prefix_ + (zeroPad_ ? fmt::format("{:0{}}", frame, width_) : fmt::format("{:{}}", frame, width_)) + suffix_;
}

std::optional<std::int64_t> FramePattern::FrameOf(const std::string& path) const {
    // The length test stops the prefix and suffix from matching overlapping characters, and keeps
    // the subtraction below from wrapping around.
    if (path.size() < prefix_.size() + suffix_.size() || !path.starts_with(prefix_) || !path.ends_with(suffix_)) {
        return std::nullopt;
    }
    const std::string number = path.substr(prefix_.size(), path.size() - prefix_.size() - suffix_.size());
    const std::size_t digits = zeroPad_ ? 0 : number.find_first_not_of(' ');
    // Fails when there is nothing but spaces. Eighteen digits always fit in 64 bits.
    if (digits == std::string::npos || number.size() - digits > 18) return std::nullopt;
    const auto n = Whole(number.substr(digits));
    // Expanding the number again accepts only the exact spelling that Expand writes: at
    // zero-padded width 4, "00007" reads as 7 but expands to "0007", so it is no frame of this
    // pattern.
    if (!n || *n < 0 || Expand(*n) != path) return std::nullopt;
    return n;
}

std::string FramePattern::FolderPart() const {
#ifdef _WIN32
    const auto slash = prefix_.find_last_of("/\\");
#else
    const auto slash = prefix_.rfind('/');
#endif
    // The separator is kept, so a file name can be appended directly; a pattern with no folder
    // gives an empty string.
    return slash == std::string::npos ? std::string() : prefix_.substr(0, slash + 1);
}

FrameRange FrameRange::Parse(const std::string& text) {
    const auto dash = text.find('-');
    const auto first = Whole(text.substr(0, dash));
    // A single number such as "12" means the range 12 to 12. The first frame needs no upper check
    // of its own, because the order test below holds it to the last.
    const auto last = dash == std::string::npos ? first : Whole(text.substr(dash + 1));
    if (!first || !last || *first < 0 || *last > MaxFrame) {
        throw UsageError(fmt::format("--frames \"{}\": expected FIRST-LAST, whole numbers 0 to {}, like 0-59", text,
                                     MaxFrame));
    }
    if (*last < *first) throw UsageError(fmt::format("--frames \"{}\": the last frame comes before the first", text));
    return FrameRange{*first, *last};
}

FrameList FrameList::Of(FrameRange range) {
    FrameList list;
    list.AppendRun(range.First, range.Last);
    return list;
}

std::int64_t FrameList::At(std::int64_t index) const {
    if (index < 0 || index >= count_) throw std::out_of_range("frame index past the list");
    // The last run starting at or before `index`.
    const auto run = std::upper_bound(starts_.begin(), starts_.end(), index) - 1;
    return runs_[std::size_t(run - starts_.begin())].First + (index - *run);
}

bool FrameList::Contains(std::int64_t n) const {
    // The first run ending at or after n.
    const auto run = std::lower_bound(runs_.begin(), runs_.end(), n, [](const Run& r, std::int64_t v) { return r.Last < v; });
    return run != runs_.end() && run->First <= n;
}

// Frames must arrive in strictly rising order, as both binary searches rely on it; a duplicate is
// refused too.
void FrameList::Append(std::int64_t n) {
    if (!runs_.empty() && n <= runs_.back().Last) {
        throw std::invalid_argument(fmt::format("frame {} does not follow frame {}", n, runs_.back().Last));
    }
    AppendRun(n, n);
}

// Does not check the order itself, so callers must pass runs that rise. A run that directly
// follows the last one is merged into it: 0-9 and then 10-12 become 0-12, with no new start.
void FrameList::AppendRun(std::int64_t first, std::int64_t last) {
    if (!runs_.empty() && runs_.back().Last + 1 == first) {
        runs_.back().Last = last;
    } else {
        runs_.push_back(Run{first, last});
        starts_.push_back(count_);
    }
    count_ += last - first + 1;
}

FrameList FrameList::Slice(std::int64_t begin, std::int64_t end) const {
    begin = std::clamp<std::int64_t>(begin, 0, count_);
    // Clamping the end to at least `begin` makes a reversed range an empty slice.
    end = std::clamp<std::int64_t>(end, begin, count_);
    FrameList slice;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        // This run's indices, starts_[i] onwards, cut to [begin, end).
        const std::int64_t from = std::max(begin, starts_[i]);
        const std::int64_t to = std::min(end, starts_[i] + (runs_[i].Last - runs_[i].First + 1));
        if (from < to) slice.AppendRun(runs_[i].First + (from - starts_[i]), runs_[i].First + (to - 1 - starts_[i]));
    }
    return slice;
}

FrameSlice FrameSlice::Parse(const std::string& text) {
    // Far more tasks than any farm runs, and small enough that Of() cannot overflow.
    constexpr std::int64_t MostSlices = 1000000000;
    const auto slash = text.find('/');
    const auto k = slash == std::string::npos ? std::nullopt : Whole(text.substr(0, slash));
    const auto n = slash == std::string::npos ? std::nullopt : Whole(text.substr(slash + 1));
    if (!k || !n || *k < 0 || *n < 0 || *n > MostSlices) {
        throw UsageError(fmt::format("--slice \"{}\": expected K/N, slice K of N counted from 0, like 0/8 (N at "
                                     "most {})",
                                     text, MostSlices));
    }
    if (*n == 0) throw UsageError(fmt::format("--slice \"{}\": N, the number of slices, must be at least 1", text));
    if (*k >= *n) {
        throw UsageError(fmt::format("--slice \"{}\": slices count from 0, so K is 0 to {} for N = {}", text, *n - 1,
                                     *n));
    }
    return FrameSlice{*k, *n};
}

// Slices are contiguous, do not overlap and together cover the list. Ten frames in 4 slices give
// lengths 3, 3, 2, 2 starting at 0, 3, 6, 8; with more slices than frames, the later ones are
// empty.
FrameList FrameSlice::Of(const FrameList& frames) const {
    const std::int64_t each = frames.Count() / Count;
    const std::int64_t longer = frames.Count() % Count;  // the first this many hold one more
    const std::int64_t begin = Index * each + std::min(Index, longer);
    return frames.Slice(begin, begin + each + (Index < longer ? 1 : 0));
}

FrameRate FrameRate::Parse(const std::string& text) {
    const auto slash = text.find('/');
    const auto n = Whole(text.substr(0, slash));
    const auto d = slash == std::string::npos ? std::optional<std::int64_t>(1) : Whole(text.substr(slash + 1));
    constexpr std::int64_t Most = std::numeric_limits<std::int32_t>::max();
    if (!n || !d || *n < 1 || *d < 1 || *n > Most || *d > Most) {
        throw UsageError(fmt::format("--fps \"{}\": expected frames per second as a whole number or N/D, "
                                     "like 30 or 30000/1001",
                                     text));
    }
    return FrameRate{static_cast<std::uint32_t>(*n), static_cast<std::uint32_t>(*d)};
}

std::int32_t FrameRate::TimeOf(std::int64_t frame) const {
    // The product is made in 64 bits so that it can be tested before it is narrowed. At
    // 30000/1001, frame 10 is at time 10010.
    const std::int64_t t = frame * std::int64_t{FrameDuration};
    if (t > std::numeric_limits<std::int32_t>::max()) {
        throw UsageError(fmt::format("--frames: frame {} at --fps {}/{} is past the host's 32-bit time", frame,
                                     TimeScale, FrameDuration));
    }
    return static_cast<std::int32_t>(t);
}

FrameRate::GifDelay FrameRate::ForGif() const {
    // 100 * FrameDuration / TimeScale, in 64 bits (both are 32-bit), rounded half up.
    const std::uint64_t scale = TimeScale == 0 ? 1 : TimeScale;
    const std::uint64_t duration = 100 * std::uint64_t{FrameDuration};
    // The flag in the result marks a rate whose delay was forced into the range 1 to 65535
    // hundredths of a second.
    if (duration < scale) return {1, true};
    if (duration > 65535 * scale) return {65535, true};
    // Adding half the divisor before dividing rounds: 30 frames per second gives (200 + 30) / 60 =
    // 3, and 40 gives (200 + 40) / 80 = 3 from an exact 2.5.
    return {static_cast<std::uint16_t>((2 * duration + scale) / (2 * scale)), false};
}

}  // namespace Quivara::Cli
