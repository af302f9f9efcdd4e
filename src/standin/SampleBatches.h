// Samples the effect asks for while it renders, fetched later, in bulk, on several threads.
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

#include <condition_variable>
#include <cstdint>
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

    // Threads that fetch samples, the effect's own included: 1 does everything on the
    // effect's thread (still in bulk). Only between renders.
    void SetThreads(int threads);
    int Threads() const { return threads_; }

    // A render of `output` from `layer`: samples of `layer` are batched until Finish.
    void Begin(const ImageBuffer& layer, const ImageBuffer& output);
    // Everything in place and every thread idle.
    void Finish();
    bool Active() const { return active_; }

    // The sampling operation: stores *out now or later. Each sample that continues the row
    // of the one before costs a comparison and a store.
    template <class Pixel>
    std::int32_t Sample(const SampleRecord* rec, Fixed x, Fixed y, Pixel* out) {
        void*& cursor = sizeof(Pixel) == 8 ? cursor16_ : cursor8_;
        if (static_cast<void*>(out) == cursor && next_ != end_ && rec != nullptr && rec->Source == source_) {
            Store(next_++, x, y);
            cursor = out + 1;
            return 0;
        }
        return SampleSlow(rec, x, y, out, sizeof(Pixel) == 8);
    }

    // The effect reports progress: finished output rows may go to the threads.
    void AtProgress();
    // A copy already checked by the caller, `s` and `d` resolved. True when it is taken to
    // be done later; false when the caller must copy now (everything it could read is then
    // in place).
    bool DeferCopy(const ImageBuffer& src, const ImageBuffer& dst, const Rect& s, const Rect& d);
    // Everything in place, now: before the effect's memory is read or freed.
    void Flush();

private:
    // With other threads reading the batches, positions bypass this core's cache: lines
    // written here after another core read them would each have to be fetched back first,
    // which costs more than the effect's own work per sample.
    void Store(SamplePosition* at, Fixed x, Fixed y) {
#if defined(__x86_64__)
        if (streaming_) {
            const std::uint64_t word = std::uint64_t{static_cast<std::uint32_t>(y)} << 32 | static_cast<std::uint32_t>(x);
            _mm_stream_si64(reinterpret_cast<long long*>(at), static_cast<long long>(word));
            return;
        }
#endif
        *at = SamplePosition{x, y};
    }

    struct Run {
        void* Target;
        std::int32_t First;  // into the batch's positions
        std::int32_t Count;
        bool Deep;  // Pixel16
    };
    struct Batch;

    std::int32_t SampleSlow(const SampleRecord* rec, Fixed x, Fixed y, void* out, bool deep) noexcept;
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
    void StartWorkers();
    void StopWorkers();
    void Work();

    // The effect's thread only.
    bool active_ = false;
    bool immediate_ = false;  // a sample did not fit: the rest of this render one by one
    bool streaming_ = false;
    ImageBuffer layer_{};
    ImageBuffer output_{};
    const ImageBuffer* source_ = nullptr;
    void* cursor8_ = nullptr;
    void* cursor16_ = nullptr;
    SamplePosition* next_ = nullptr;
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
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace Quivara::Standin
