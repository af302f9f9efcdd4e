// A host as the warp engine sees it, in plain functions: the C library's mathematics,
// memory from the heap, samplers that write nothing, and Progress, CopyImage and the Phase
// reader doing what a test asks. Each call is logged in order with its argument. The port's
// functions carry no context, so they reach the one FakeHost alive through a global: the
// engine's tests run on one thread.
#pragma once

#include "Request.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quivara::Testing {

struct FakeCall {
    std::string Op;
    double Arg = 0;  // the mathematics' argument, NewHandle's size, Progress's done
};

class FakeHost {
public:
    FakeHost() { Current() = this; }
    ~FakeHost() { Current() = nullptr; }
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // ---- What the host does ---------------------------------------------------------
    double Phase = 0;              // degrees ReadPhase stores
    std::int32_t PhaseResult = 0;  // and returns (a non-zero one stores nothing)
    int FailNewHandleAt = 0;       // the k-th NewHandle yields none; 0: never
    std::uint64_t MaxHandleSize = std::uint64_t{1} << 30;  // a larger block is refused
    int StopProgressAt = 0;        // Progress returns StopCode when done reaches this; 0: never
    std::int32_t StopCode = 0;
    std::int32_t CopyResult = 0;   // what every CopyImage returns

    // ---- What the engine left ----------------------------------------------------------
    std::vector<FakeCall> Calls;
    int LiveHandles() const { return static_cast<int>(blocks_.size()); }
    std::vector<std::string> Ops() const {
        std::vector<std::string> ops;
        for (const FakeCall& c : Calls) ops.push_back(c.Op);
        return ops;
    }
    std::vector<FakeCall> Named(const std::string& op) const {
        std::vector<FakeCall> out;
        for (const FakeCall& c : Calls) {
            if (c.Op == op) out.push_back(c);
        }
        return out;
    }

    // A port to this host, for the given buffers.
    HostPort Port(const ImageBuffer* input = nullptr, ImageBuffer* output = nullptr) {
        return HostPort{.Effect = this,
                        .Input = input,
                        .Output = output,
                        .SamplePixel8 = &Sample<Pixel8, 8>,
                        .SamplePixel16 = &Sample<Pixel16, 16>,
                        .GetCallbackAddress = &GetCallbackAddress,
                        .CopyImage = &CopyImage,
                        .NewHandle = &NewHandle,
                        .LockHandle = &LockHandle,
                        .DisposeHandle = &DisposeHandle,
                        .Sine = &Math<0>,
                        .Cosine = &Math<1>,
                        .SquareRoot = &Math<2>,
                        .Progress = &Progress,
                        .ReadPhase = &ReadPhase,
                        .Context = this};
    }

private:
    static FakeHost*& Current() {
        static FakeHost* current = nullptr;
        return current;
    }
    static FakeHost& Host() { return *Current(); }
    void Log(const char* op, double arg = 0) { Calls.push_back({op, arg}); }

    template <int Which>
    static double Math(double v) {
        static const char* const names[] = {"Sine", "Cosine", "SquareRoot"};
        Host().Log(names[Which], v);
        return Which == 0 ? std::sin(v) : Which == 1 ? std::cos(v) : std::sqrt(v);
    }
    template <class Pixel, int Bits>
    static std::int32_t Sample(EffectRef, Fixed, Fixed, const SampleRecord*, Pixel*) {
        Host().Log(Bits == 8 ? "SamplePixel8" : "SamplePixel16");
        return 0;
    }
    // Hands out the plain samplers under the callback ids.
    static std::int32_t GetCallbackAddress(EffectRef, std::int32_t, std::int32_t, std::int32_t id, void** fn) {
        Host().Log("GetCallbackAddress", id);
        *fn = id == CallbackSample8    ? reinterpret_cast<void*>(&Sample<Pixel8, 8>)
              : id == CallbackSample16 ? reinterpret_cast<void*>(&Sample<Pixel16, 16>)
                                       : nullptr;
        return 0;
    }
    static std::int32_t CopyImage(EffectRef, const ImageBuffer*, ImageBuffer*, const Rect*, const Rect*) {
        Host().Log("CopyImage");
        return Host().CopyResult;
    }
    static MemHandle NewHandle(std::uint64_t size) {
        FakeHost& h = Host();
        h.Log("NewHandle", double(size));
        if (++h.newHandles_ == h.FailNewHandleAt || size > h.MaxHandleSize) return nullptr;
        auto block = std::make_unique<Block>();
        block->Bytes.assign(static_cast<std::size_t>(size), 0);
        block->Data = block->Bytes.data();
        const MemHandle handle = &block->Data;
        h.blocks_.emplace(handle, std::move(block));
        return handle;
    }
    static void* LockHandle(MemHandle handle) {
        Host().Log("LockHandle");
        return *handle;
    }
    static std::int32_t DisposeHandle(MemHandle handle) {
        Host().Log("DisposeHandle");
        return Host().blocks_.erase(handle) != 0 ? 0 : -1;
    }
    static std::int32_t Progress(EffectRef, std::int32_t done, std::int32_t) {
        FakeHost& h = Host();
        h.Log("Progress", done);
        return done == h.StopProgressAt ? h.StopCode : 0;
    }
    static std::int32_t ReadPhase(void* context, double* degrees) {
        FakeHost& h = *static_cast<FakeHost*>(context);
        h.Log("ReadPhase");
        if (h.PhaseResult == 0) *degrees = h.Phase;
        return h.PhaseResult;
    }

    struct Block {
        void* Data = nullptr;  // the handle is this field's address
        std::vector<std::uint8_t> Bytes;
    };
    std::map<MemHandle, std::unique_ptr<Block>> blocks_;
    int newHandles_ = 0;
};

}  // namespace Quivara::Testing
