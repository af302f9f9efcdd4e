// Samples the effect asks for while it renders, fetched later, in bulk, on several threads.
// (On one thread the host samples at each call instead: noting and fetching later costs
// more there than the sampling itself.)
//
// The effect never reads a pixel it asks the host to sample: it only says where the pixel
// goes, a row of its output or of a strip it then copies onto the output. So the host may
// note the position and fetch the pixel afterwards, many at a time and on other threads,
// provided that everything is in place before anyone can look: at the render's end, when
// a copy reads the strip, when the effect locks or frees its memory, or when a sample does
// not fit the pattern (then everything is put in place and sampling goes on one call at a
// time). The output is byte for byte what sampling at each call leaves.
//
// Work is handed on in batches: output rows at each Progress call, once enough have
// gathered, and a strip, with its copy onto the output row, at the CopyImage that reads it.
// Batches never write the same output twice at once: a sample or copy aimed below what is
// still being written first waits for it.
#pragma once

#include "Image.h"
#include "host/HostApi.h"

#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Quivara::Standin {

class SampleBatches {
public:
    SampleBatches();
    ~SampleBatches();
    SampleBatches(const SampleBatches&) = delete;
    SampleBatches& operator=(const SampleBatches&) = delete;

    // Threads that fetch samples, the effect's own included: with 1 nothing is batched (the
    // host samples at each call, which on one thread is faster). `pixelsPerThread` not 0:
    // a render takes one thread for each that many output pixels, up to `threads`. Only
    // between renders.
    void SetThreads(int threads, std::int64_t pixelsPerThread = 0);
    int Threads() const { return threads_; }

    // A render of `output` from `layer`: samples of `layer` are batched until Finish. False
    // (and nothing batched) when there are no other threads to take the batches.
    bool Begin(const ImageBuffer& layer, const ImageBuffer& output);
    // Everything in place and every thread idle.
    void Finish();
    bool Active() const { return active_; }

    // The sampling operation's fast half: notes the sample and says true when it continues
    // the run of the one before (the next pixel of the same depth, from the same layer);
    // SampleSlow takes every other. That costs two comparisons and a store: the position's
    // place follows from `out` alone, so nothing the store depends on is carried from one
    // sample to the next.
    template <class Pixel>
    bool TryNote(const SampleRecord* rec, Fixed x, Fixed y, Pixel* out) {
        constexpr bool deep = sizeof(Pixel) == 8;
        Cursor& c = deep ? cursor16_ : cursor8_;
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(out);
        if (at != c.Next || at == c.Limit || rec == nullptr || rec->Source != source_) return false;
        // Positions are 8 bytes: twice an 8-bit pixel, one 16-bit pixel.
        Store(reinterpret_cast<SamplePosition*>(at * (deep ? 1 : 2) + c.Offset), x, y);
        c.Next = at + sizeof(Pixel);
        return true;
    }
    // Any other sample: noted as the start of a run, or served at once.
    std::int32_t SampleSlow(const SampleRecord* rec, Fixed x, Fixed y, void* out, bool deep) noexcept;

    // The effect reports progress: finished output rows may go to the threads.
    void AtProgress();
    // A copy already checked by the caller, `s` and `d` resolved. True when it is taken to
    // be done later; false when the caller must copy now (everything it could read is then
    // in place).
    bool DeferCopy(const ImageBuffer& src, const ImageBuffer& dst, const Rect& s, const Rect& d);
    // Everything in place, now: before the effect's memory is read or freed.
    void Flush();

private:
    // Other threads read the batches, so positions bypass this core's cache: lines written
    // here after another core read them would each have to be fetched back first, which
    // costs more than the effect's own work per sample.
    static void Store(SamplePosition* at, Fixed x, Fixed y) {
        // One 8-byte store, not two of 4: the second store alone measurably slows every sample.
        // X comes first in memory, so on a little-endian machine it is the word's low half.
        static_assert(sizeof(SamplePosition) == 8 && offsetof(SamplePosition, Y) == 4);
        if constexpr (std::endian::native != std::endian::little) {
            *at = SamplePosition{x, y};
            return;
        }
        const std::uint64_t word = std::uint64_t{static_cast<std::uint32_t>(y)} << 32 | static_cast<std::uint32_t>(x);
#if defined(__x86_64__)
        _mm_stream_si64(reinterpret_cast<long long*>(at), static_cast<long long>(word));
#else
        std::memcpy(at, &word, sizeof word);
#endif
    }

    // The open run of one depth: the address its next sample must have, the address it may
    // not reach (the batch's room), and where that sample's position goes, as an offset
    // from its address (scaled to 8 bytes a pixel). Next == Limit == 0 when no run is open.
    struct Cursor {
        std::uintptr_t Next = 0;
        std::uintptr_t Limit = 0;
        std::uintptr_t Offset = 0;
    };

    struct Run {
        void* Target;
        std::int32_t First;  // into the batch's positions
        std::int32_t Count;
        bool Deep;  // Pixel16
    };
    struct Batch;

    void CloseRun();
    static bool RunsAreRows(const std::vector<Run>& runs, const ImageBuffer& strip, const Rect& s, bool deep);
    void StartBatch();
    void Grow();
    bool InOutput(const void* p) const;
    void WaitIfBelow(const std::uint8_t* start);
    void HandOff();
    void Execute(Batch& batch);
    void Done(Batch& batch);
    void Release(Batch* batch);
    void Drain();
    void WriteBack(Batch& batch);
    void StartWorkers(int threads);
    std::int64_t pixelsPerThread_ = 0;
    void StopWorkers();
    void Work();
    Batch* TakeQueued();

    // The effect's thread only.
    bool active_ = false;
    bool immediate_ = false;  // a sample did not fit: the rest of this render one by one
    ImageBuffer layer_{};
    ImageBuffer output_{};
    const ImageBuffer* source_ = nullptr;
    Cursor cursor8_;
    Cursor cursor16_;
    SamplePosition* next_ = nullptr;  // the first free place, when no run is open
    SamplePosition* end_ = nullptr;
    Batch* current_ = nullptr;
    Run run_{};
    bool runOpen_ = false;
    bool onlyOutput_ = true;  // the current batch writes the output and nothing else
    const std::uint8_t* watermark_ = nullptr;  // output below this may still be written
    Batch* retained_ = nullptr;  // the last strip taken: its pixels are not in the strip yet
    int threads_ = 1;

    // Shared with the workers, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Batch*> queue_;
    std::vector<std::unique_ptr<Batch>> batches_;
    std::vector<Batch*> free_;
    int pending_ = 0;  // queued or running
    int sleeping_ = 0;  // workers waiting on wake_
    std::atomic<int> queued_{0};  // queue_'s length, for workers looking without the lock
    std::atomic<int> spinning_{0};  // workers looking for a batch before they sleep
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Quivara::Standin
