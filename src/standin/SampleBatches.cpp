#include "SampleBatches.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace Quivara::Standin {
namespace {

constexpr std::int32_t HostError = -1;

// Room for a strip of a 4K frame at 2x2 before a batch has to grow; output rows go to the
// threads once about half of it has gathered (a few rows: each batch is tens of
// microseconds of work, far more than handing it on costs).
constexpr std::size_t FirstCapacity = 16384;
constexpr std::ptrdiff_t HandOffSamples = 8192;
// About 50 microseconds of looking for the next batch before a worker sleeps.
constexpr int SpinRounds = 4000;

const std::uint8_t* Bytes(const ImageBuffer& b) { return static_cast<const std::uint8_t*>(b.PixelData); }

bool SameImage(const ImageBuffer& a, const ImageBuffer& b) {
    return a.PixelData == b.PixelData && a.RowBytes == b.RowBytes && a.Width == b.Width && a.Height == b.Height &&
           ((a.Flags ^ b.Flags) & ImageFlag16Bit) == 0;
}

// The bytes an image's pixels may occupy; empty when rows run backwards or not at all.
struct Span {
    const std::uint8_t* Begin;
    const std::uint8_t* End;
};

Span BytesOf(const ImageBuffer& b) {
    if (b.PixelData == nullptr || b.RowBytes <= 0 || b.Height <= 0) return Span{nullptr, nullptr};
    return Span{Bytes(b), Bytes(b) + std::ptrdiff_t{b.RowBytes} * b.Height};
}

bool Overlap(const ImageBuffer& a, const ImageBuffer& b) {
    const Span x = BytesOf(a), y = BytesOf(b);
    return x.Begin != nullptr && y.Begin != nullptr && x.Begin < y.End && y.Begin < x.End;
}

std::uint8_t* PixelAddress(const ImageBuffer& b, std::int32_t x, std::int32_t y, std::int32_t pixelSize) {
    return static_cast<std::uint8_t*>(b.PixelData) + std::ptrdiff_t{y} * b.RowBytes + std::ptrdiff_t{x} * pixelSize;
}

std::int32_t PixelBytes(bool deep) { return deep ? 8 : 4; }

void Resolve(const ImageBuffer& source, const SamplePosition* at, std::int32_t count, void* out, bool deep) {
    if (deep) {
        SampleBilinearRow16(source, at, count, static_cast<Pixel16*>(out));
    } else {
        SampleBilinearRow8(source, at, count, static_cast<Pixel8*>(out));
    }
}

}  // namespace

struct SampleBatches::Batch {
    std::vector<SamplePosition> Positions;  // its size is the capacity; the effect's thread tracks the fill
    std::vector<Run> Runs;
    ImageBuffer Source{};
    // A strip's copy onto an output row: the runs are the strip's rows, fetched into Scratch
    // and reduced from there, since the effect goes on drawing into its strip meanwhile.
    bool IsCopy = false;
    ImageBuffer Strip{};
    ImageBuffer Dst{};
    Rect S{};
    Rect D{};
    std::vector<std::uint64_t> Scratch;
    bool Retained = false;  // the newest copy of its strip: kept until another replaces it
    bool Done = false;
};

SampleBatches::SampleBatches() = default;
SampleBatches::~SampleBatches() { StopWorkers(); }

void SampleBatches::SetThreads(int threads, std::int64_t pixelsPerThread) {
    threads = std::max(threads, 1);
    pixelsPerThread_ = std::max<std::int64_t>(pixelsPerThread, 0);
    if (threads == threads_) return;
    StopWorkers();
    threads_ = threads;
}

void SampleBatches::StartWorkers(int threads) {
    for (auto i = static_cast<int>(workers_.size()); i + 1 < threads; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: those there are do the work
        }
    }
}

void SampleBatches::StopWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    std::lock_guard lock(mutex_);
    stopping_ = false;
}

// A worker that runs out of batches looks for the next one for a while before it sleeps:
// the effect hands one on every few tens of microseconds, and waking a sleeping thread
// costs the effect's thread a system call each time.
void SampleBatches::Work() {
    for (;;) {
        Batch* b = nullptr;
        spinning_.fetch_add(1, std::memory_order_seq_cst);
        for (int round = 0; round < SpinRounds && b == nullptr; ++round) {
            if (queued_.load(std::memory_order_acquire) == 0) {
#if defined(__x86_64__)
                _mm_pause();
#endif
                continue;
            }
            std::lock_guard lock(mutex_);
            b = TakeQueued();
        }
        spinning_.fetch_sub(1, std::memory_order_seq_cst);
        std::unique_lock lock(mutex_);
        if (b == nullptr) {
            ++sleeping_;
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            --sleeping_;
            if (queue_.empty()) return;
            b = TakeQueued();
        }
        lock.unlock();
        Execute(*b);
        lock.lock();
        Done(*b);
    }
}

// Under mutex_.
SampleBatches::Batch* SampleBatches::TakeQueued() {
    if (queue_.empty()) return nullptr;
    Batch* b = queue_.front();
    queue_.pop_front();
    queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
    return b;
}

bool SampleBatches::Begin(const ImageBuffer& layer, const ImageBuffer& output) {
    // A small frame is not worth every thread: a thread started, and the memory it makes
    // every other core forget when a buffer is freed, cost more than the few batches it
    // would fetch. One thread for each pixelsPerThread_ output pixels, up to those asked for.
    const std::int64_t pixels = std::int64_t{std::max(output.Width, 0)} * std::max(output.Height, 0);
    const int wanted = pixelsPerThread_ == 0
                           ? threads_
                           : static_cast<int>(std::clamp<std::int64_t>(pixels / pixelsPerThread_, 1, threads_));
    if (int(workers_.size()) + 1 < wanted) StartWorkers(wanted);
    if (workers_.empty()) return false;  // alone, a call per sample is faster than any batch
    layer_ = layer;
    output_ = output;
    active_ = true;
    // A layer drawn over itself is read where it is being written: only call by call.
    immediate_ = Overlap(layer, output) || BytesOf(output).Begin == nullptr;
    source_ = nullptr;
    watermark_ = nullptr;
    StartBatch();
    return true;
}

void SampleBatches::Finish() {
    if (!active_) return;
    Flush();
    Release(current_);
    current_ = nullptr;
    next_ = end_ = nullptr;
    active_ = false;
    immediate_ = false;
    source_ = nullptr;
}

void SampleBatches::StartBatch() {
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            current_ = free_.back();
            free_.pop_back();
        } else {
            batches_.push_back(std::make_unique<Batch>());
            current_ = batches_.back().get();
        }
    }
    Batch& b = *current_;
    if (b.Positions.size() < FirstCapacity) b.Positions.resize(FirstCapacity);
    b.Runs.clear();
    b.Source = layer_;
    b.IsCopy = false;
    b.Retained = false;
    b.Done = false;
    next_ = b.Positions.data();
    end_ = next_ + b.Positions.size();
    onlyOutput_ = true;
}

// A batch that holds part of a strip cannot be handed on before its copy: it grows instead
// (once or twice in a render's first strips; batches keep their size when reused).
void SampleBatches::Grow() {
    Batch& b = *current_;
    const std::ptrdiff_t fill = next_ - b.Positions.data();
    b.Positions.resize(b.Positions.size() * 2);
    next_ = b.Positions.data() + fill;
    end_ = b.Positions.data() + b.Positions.size();
}

bool SampleBatches::InOutput(const void* p) const {
    const Span s = BytesOf(output_);
    const auto* q = static_cast<const std::uint8_t*>(p);
    return q >= s.Begin && q < s.End;
}

// Called from the module's frames: nothing may leave it but a code (only the memory for a
// batch's growth can run out).
std::int32_t SampleBatches::SampleSlow(const SampleRecord* rec, Fixed x, Fixed y, void* out, bool deep) noexcept try {
    if (rec == nullptr || rec->Source == nullptr || out == nullptr) return HostError;
    if (!immediate_ && !SameImage(*rec->Source, layer_)) {
        Flush();  // another image: what it holds may be what is pending
        immediate_ = true;
    }
    if (immediate_ || !active_) {  // not batching (a sampler kept past the render's end)
        if (deep) {
            *static_cast<Pixel16*>(out) = SampleBilinear16(*rec->Source, x, y);
        } else {
            *static_cast<Pixel8*>(out) = SampleBilinear8(*rec->Source, x, y);
        }
        return 0;
    }
    source_ = rec->Source;
    CloseRun();
    const bool toOutput = InOutput(out);
    if (toOutput) WaitIfBelow(static_cast<const std::uint8_t*>(out));
    if (next_ == end_) {
        if (onlyOutput_) {
            HandOff();
            StartBatch();
        } else {
            Grow();
        }
    }
    run_ = Run{out, static_cast<std::int32_t>(next_ - current_->Positions.data()), 0, deep};
    runOpen_ = true;
    onlyOutput_ = onlyOutput_ && toOutput;
    *next_ = SamplePosition{x, y};
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out);
    const std::uintptr_t pixel = static_cast<std::uintptr_t>(PixelBytes(deep));
    Cursor& c = deep ? cursor16_ : cursor8_;
    c.Next = at + pixel;
    c.Limit = at + pixel * static_cast<std::uintptr_t>(end_ - next_);
    // Wraps modulo 2^64 on purpose: only the sum with a later sample's address is used.
    c.Offset = reinterpret_cast<std::uintptr_t>(next_) - at * (deep ? 1 : 2);
    return 0;
} catch (...) {
    return HostError;
}

// A run ends where a sample does not continue it; one that continues the run before it in
// the batch (the same row, split by a Progress call) joins it.
void SampleBatches::CloseRun() {
    if (!runOpen_) return;
    runOpen_ = false;
    Cursor& c = run_.Deep ? cursor16_ : cursor8_;
    run_.Count = static_cast<std::int32_t>((c.Next - reinterpret_cast<std::uintptr_t>(run_.Target)) /
                                           static_cast<std::uintptr_t>(PixelBytes(run_.Deep)));
    c = Cursor{};
    next_ = current_->Positions.data() + run_.First + run_.Count;
    std::vector<Run>& runs = current_->Runs;
    if (!runs.empty()) {
        Run& last = runs.back();
        if (last.Deep == run_.Deep && last.First + last.Count == run_.First &&
            static_cast<std::uint8_t*>(last.Target) + std::ptrdiff_t{last.Count} * PixelBytes(last.Deep) == run_.Target) {
            last.Count += run_.Count;
            return;
        }
    }
    runs.push_back(run_);
}

void SampleBatches::WaitIfBelow(const std::uint8_t* start) {
    if (watermark_ != nullptr && start < watermark_) Drain();
}

void SampleBatches::AtProgress() {
    if (!active_ || immediate_) return;
    CloseRun();
    if (onlyOutput_ && next_ - current_->Positions.data() >= HandOffSamples) {
        HandOff();
        StartBatch();
    }
}

bool SampleBatches::DeferCopy(const ImageBuffer& src, const ImageBuffer& dst, const Rect& s, const Rect& d) {
    if (!active_ || immediate_) return false;
    CloseRun();
    const bool deep = (src.Flags & ImageFlag16Bit) != 0;
    const std::int32_t pixel = PixelBytes(deep);
    const std::int32_t sw = s.Right - s.Left, sh = s.Bottom - s.Top;
    const std::int32_t dw = d.Right - d.Left, dh = d.Bottom - d.Top;
    // Only what the strip's rows, all just drawn and nothing else, reduce onto the output
    // by whole blocks: the copy then reads nothing the effect's memory holds, and cannot
    // fail or allocate later.
    const bool fits = SameImage(dst, output_) && !Overlap(src, output_) &&
                      deep == ((dst.Flags & ImageFlag16Bit) != 0) && sw > 0 && sh > 0 && dw > 0 && dh > 0 &&
                      sw % dw == 0 && sh % dh == 0 && std::int64_t{sw / dw} * (sh / dh) <= 256 &&
                      RunsAreRows(current_->Runs, src, s, deep);
    if (!fits) {
        Flush();
        return false;
    }
    WaitIfBelow(PixelAddress(dst, d.Left, d.Top, pixel));
    if (retained_ != nullptr) {
        const Batch& old = *retained_;
        const bool sameRows = old.Strip.PixelData == src.PixelData && old.Strip.RowBytes == src.RowBytes &&
                              old.S.Left == s.Left && old.S.Top == s.Top && old.S.Right == s.Right &&
                              old.S.Bottom == s.Bottom;
        if (!sameRows) {
            // Another part of the effect's memory: the old strip's pixels go where they belong.
            Drain();
            WriteBack(*retained_);
        }
        Release(retained_);
        retained_ = nullptr;
    }
    Batch& b = *current_;
    b.IsCopy = true;
    b.Strip = src;
    b.Dst = dst;
    b.S = s;
    b.D = d;
    b.Retained = true;
    retained_ = current_;
    HandOff();
    StartBatch();
    return true;
}

// Whether the runs, in order and with their positions one after another, are the rows of
// `s` in `strip` and nothing else. Rows with no padding between them may have joined into
// one run, and a row may have been split by a Progress call and joined again.
bool SampleBatches::RunsAreRows(const std::vector<Run>& runs, const ImageBuffer& strip, const Rect& s, bool deep) {
    const std::int32_t pixel = PixelBytes(deep);
    const std::int64_t rowSamples = s.Right - s.Left;
    std::int32_t row = s.Top;
    std::int64_t column = 0;  // samples of `row` matched so far
    std::int32_t first = runs.empty() ? 0 : runs.front().First;
    for (const Run& r : runs) {
        if (r.Deep != deep || r.First != first) return false;
        first += r.Count;
        const auto* target = static_cast<const std::uint8_t*>(r.Target);
        for (std::int64_t left = r.Count; left > 0;) {
            if (row >= s.Bottom || target != PixelAddress(strip, s.Left + std::int32_t(column), row, pixel)) return false;
            const std::int64_t take = std::min(left, rowSamples - column);
            target += take * pixel;
            left -= take;
            column += take;
            if (column == rowSamples) {
                column = 0;
                ++row;  // a run going on must go on where the next row starts
            }
        }
    }
    return row == s.Bottom && column == 0;
}

void SampleBatches::HandOff() {
    Batch* b = current_;
    current_ = nullptr;
    next_ = end_ = nullptr;
    if (b->Runs.empty()) {
        std::lock_guard lock(mutex_);
        free_.push_back(b);
        return;
    }
    const std::uint8_t* top = nullptr;
    if (b->IsCopy) {
        top = PixelAddress(b->Dst, b->D.Right, b->D.Bottom - 1, PixelBytes((b->Dst.Flags & ImageFlag16Bit) != 0));
    } else {
        for (const Run& r : b->Runs) {
            top = std::max(top, static_cast<const std::uint8_t*>(r.Target) + std::ptrdiff_t{r.Count} * PixelBytes(r.Deep));
        }
    }
    watermark_ = std::max(watermark_, top);
#if defined(__x86_64__)
    _mm_sfence();  // the streamed positions are seen by whoever takes the batch
#endif
    std::unique_lock lock(mutex_);
    queue_.push_back(b);
    queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
    ++pending_;
    // A worker looking for work takes it; only when none is, a sleeping one is woken.
    if (sleeping_ > 0 && spinning_.load(std::memory_order_seq_cst) == 0) wake_.notify_one();
    // Far ahead of the threads: help rather than let batches pile up.
    while (queue_.size() > 2 * workers_.size()) {
        Batch* oldest = TakeQueued();
        lock.unlock();
        Execute(*oldest);
        lock.lock();
        Done(*oldest);
    }
}

void SampleBatches::Execute(Batch& b) {
    if (!b.IsCopy) {
        for (const Run& r : b.Runs) Resolve(b.Source, b.Positions.data() + r.First, r.Count, r.Target, r.Deep);
        return;
    }
    const bool deep = (b.Strip.Flags & ImageFlag16Bit) != 0;
    const std::int32_t sw = b.S.Right - b.S.Left, sh = b.S.Bottom - b.S.Top;
    const std::int32_t rowBytes = sw * PixelBytes(deep);
    b.Scratch.resize((std::size_t(rowBytes) * std::size_t(sh) + 7) / 8);
    ImageBuffer scratch{};
    scratch.Flags = deep ? std::uint32_t{ImageFlag16Bit} : 0u;
    scratch.PixelData = b.Scratch.data();
    scratch.RowBytes = rowBytes;
    scratch.Width = sw;
    scratch.Height = sh;
    scratch.Extent = Rect{0, 0, sw, sh};
    // The rows' positions follow one another from the first run's (see RunsAreRows).
    const SamplePosition* at = b.Positions.data() + b.Runs.front().First;
    for (std::int32_t j = 0; j < sh; ++j) {
        Resolve(b.Source, at + std::ptrdiff_t{j} * sw, sw, PixelAddress(scratch, 0, j, PixelBytes(deep)), deep);
    }
    const Rect whole{0, 0, sw, sh};
    CopyScaled(scratch, b.Dst, &whole, &b.D);  // checked before it was taken: cannot fail
}

// Under mutex_: a queued batch has been run.
void SampleBatches::Done(Batch& b) {
    b.Done = true;
    if (!b.Retained) free_.push_back(&b);
    if (--pending_ == 0) idle_.notify_all();
}

void SampleBatches::Release(Batch* b) {
    if (b == nullptr) return;
    std::lock_guard lock(mutex_);
    b->Retained = false;
    // One not yet run is freed by whoever runs it.
    if (b->Done || b == current_) free_.push_back(b);
}

void SampleBatches::Drain() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        Batch* b = TakeQueued();
        lock.unlock();
        Execute(*b);
        lock.lock();
        Done(*b);
    }
    idle_.wait(lock, [&] { return pending_ == 0; });
    watermark_ = nullptr;
}

void SampleBatches::WriteBack(Batch& b) {
    const bool deep = (b.Strip.Flags & ImageFlag16Bit) != 0;
    const std::int32_t pixel = PixelBytes(deep);
    const std::int32_t sw = b.S.Right - b.S.Left, sh = b.S.Bottom - b.S.Top;
    const auto* scratch = reinterpret_cast<const std::uint8_t*>(b.Scratch.data());
    for (std::int32_t j = 0; j < sh; ++j) {
        std::memcpy(PixelAddress(b.Strip, b.S.Left, b.S.Top + j, pixel), scratch + std::ptrdiff_t{j} * sw * pixel,
                    std::size_t(sw) * std::size_t(pixel));
    }
}

void SampleBatches::Flush() {
    if (!active_) return;
    CloseRun();
    Drain();
    if (retained_ != nullptr) {
        WriteBack(*retained_);
        Release(retained_);
        retained_ = nullptr;
    }
    Batch& b = *current_;
    if (!b.Runs.empty()) {
        b.IsCopy = false;
        Execute(b);
        b.Runs.clear();
    }
    next_ = b.Positions.data();
    onlyOutput_ = true;
}

}  // namespace Quivara::Standin
