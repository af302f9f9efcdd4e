// The host's batched sampling (positions noted at each call, pixels fetched later on worker
// threads) against sampling at each call: every render, however it ends, and every odd
// pattern a module could sample in, must leave the same bytes in the output and in the
// module's own memory.
#include "support/Fixtures.h"

#include "standin/Effect.h"
#include "standin/Host.h"
#include "standin/Image.h"
#include "standin/TestCard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace Quivara::Testing {
namespace {

using Standin::Depth;
using Standin::FrameSettings;
using Standin::Host;
using Standin::HostImage;
using Standin::Sampler;

// Every byte of the rows, padding included: a batch that wrote past a row would show.
std::vector<std::uint8_t> AllBytes(const HostImage& image) {
    const std::size_t rowBytes = std::size_t(image.Buffer().RowBytes);
    std::vector<std::uint8_t> bytes(rowBytes * std::size_t(image.Height()));
    if (!bytes.empty()) std::memcpy(bytes.data(), image.Row<std::uint8_t>(0), bytes.size());
    return bytes;
}

// A layer with soft alpha in one corner, so edges and partial alpha both come up.
HostImage Layer(std::int32_t width, std::int32_t height, Depth depth) {
    HostImage image = Standin::MakeTestCard(width, height, depth);
    for (std::int32_t y = 0; y < height / 3; ++y) {
        for (std::int32_t x = 0; x < width / 3; ++x) {
            if (depth == Depth::Bits8) {
                image.Row<Pixel8>(y)[x].Alpha = std::uint8_t((x * 37 + y * 11) % 256);
            } else {
                image.Row<Pixel16>(y)[x].Alpha = std::uint16_t((x * 9001 + y * 313) % 65536);
            }
        }
    }
    return image;
}

struct Case {
    const char* Name;
    std::int32_t Width, Height;
    Depth In, Out;
    std::int32_t Quality;
    std::int32_t Antialiasing;  // item: 1 Low (2x2), 2 Medium (3x3), 3 High (4x4)
    std::int32_t Pinning;       // item
    Fixed Direction;
    Fixed Height16;
};

const Case kCases[] = {
    {"low-8", 203, 61, Depth::Bits8, Depth::Bits8, 0, 1, 1, 90 << 16, 10 << 16},
    {"low-16", 203, 61, Depth::Bits16, Depth::Bits16, 0, 1, 1, 90 << 16, 10 << 16},
    {"low-8-to-16-slanted", 97, 40, Depth::Bits8, Depth::Bits16, 0, 1, 1, 33 << 16, 25 << 16},
    {"low-16-to-8-centre", 97, 40, Depth::Bits16, Depth::Bits8, 0, 1, 3, 0, 7 << 16},
    {"high-2x2-8", 203, 61, Depth::Bits8, Depth::Bits8, 1, 1, 1, 90 << 16, 10 << 16},
    {"high-2x2-16", 203, 61, Depth::Bits16, Depth::Bits16, 1, 1, 1, 90 << 16, 10 << 16},
    {"high-3x3-8-pinned", 151, 47, Depth::Bits8, Depth::Bits8, 1, 2, 2, 120 << 16, 30 << 16},
    {"high-4x4-16-left-edge", 77, 29, Depth::Bits16, Depth::Bits16, 1, 3, 5, 45 << 16, 12 << 16},
    {"high-2x2-8-to-16", 64, 33, Depth::Bits8, Depth::Bits16, 1, 1, 1, 90 << 16, 10 << 16},
    {"tiny-1x1-high", 1, 1, Depth::Bits8, Depth::Bits8, 1, 3, 1, 90 << 16, 10 << 16},
    {"tiny-3x2-low", 3, 2, Depth::Bits16, Depth::Bits16, 0, 1, 1, 10 << 16, 1 << 16},
    {"wide-row-low", 9000, 3, Depth::Bits8, Depth::Bits8, 0, 1, 1, 90 << 16, 2 << 16},
};

struct Outcome {
    std::int32_t Code;
    std::vector<std::uint8_t> Bytes;
    int LiveHandles;
};

// Renders `c` with the given sampler and threads; Progress stops the render at its
// `stopAt`-th call when that is not 0.
Outcome Render(const Case& c, Sampler sampler, int threads, int stopAt = 0) {
    auto effect = OpenTestEffect();
    effect->SetValue(2, c.Height16);
    effect->SetValue(4, c.Direction);
    effect->SetValue(6, c.Pinning);
    effect->SetValue(8, c.Antialiasing);
    effect->GetHost().SetSampler(sampler);
    effect->GetHost().SetRenderThreads(threads);
    int calls = 0;
    effect->GetHost().SetProgress([&](std::int32_t, std::int32_t) { return ++calls == stopAt ? 7 : 0; });
    const HostImage input = Layer(c.Width, c.Height, c.In);
    HostImage output(c.Width, c.Height, c.Out);
    output.Fill(Pixel16{1000, 2000, 3000, 4000});  // what a render leaves unwritten shows
    FrameSettings frame;
    frame.Quality = c.Quality;
    frame.Time = 7;
    const std::int32_t rc = effect->Render(input, output, frame);
    return Outcome{rc, AllBytes(output), effect->GetHost().LiveHandles()};
}

TEST(BatchedSampling, RendersTheSameBytesAsSamplingAtEachCall) {
    for (const Case& c : kCases) {
        const Outcome want = Render(c, Sampler::BilinearImmediate, 1);
        ASSERT_EQ(want.Code, 0) << c.Name;
        for (const int threads : {1, 2, 5}) {
            SCOPED_TRACE(std::string(c.Name) + ", threads " + std::to_string(threads));
            const Outcome got = Render(c, Sampler::Bilinear, threads);
            EXPECT_EQ(got.Code, 0);
            EXPECT_TRUE(got.Bytes == want.Bytes);
            EXPECT_EQ(got.LiveHandles, want.LiveHandles);
        }
    }
}

// A render stopped by Progress returns at once, with the rows sampled so far: those must be
// in place before it returns, and nothing more.
TEST(BatchedSampling, RendersStoppedByProgressLeaveWhatSamplingAtEachCallLeaves) {
    for (const Case& c : {kCases[0], kCases[4], kCases[6]}) {
        const std::int32_t progressCalls = c.Quality == 0 ? c.Height : c.Height * (c.Antialiasing + 1);
        for (const int stopAt : {1, 2, progressCalls / 2, progressCalls - 1, progressCalls}) {
            SCOPED_TRACE(std::string(c.Name) + ", stopped at Progress call " + std::to_string(stopAt));
            const Outcome want = Render(c, Sampler::BilinearImmediate, 1, stopAt);
            ASSERT_EQ(want.Code, 7);
            for (const int threads : {1, 4}) {
                const Outcome got = Render(c, Sampler::Bilinear, threads, stopAt);
                EXPECT_EQ(got.Code, 7);
                EXPECT_TRUE(got.Bytes == want.Bytes);
                EXPECT_EQ(got.LiveHandles, want.LiveHandles);
            }
        }
    }
}

// ---- A module that samples in odd patterns ------------------------------------------------
//
// The effect itself samples each row once, left to right, into its output or its strip.
// Another could do otherwise; the host must then still leave what sampling at each call
// leaves. Each script below drives the host's operations directly, as a module would.

constexpr std::int32_t W = 24, H = 6;

struct Scene {
    Host& Served;
    HostImage& Layer;
    HostImage& Output;
    SampleRecord Rec{};
    ImageBuffer Strip{};

    void Sample(std::int32_t x, std::int32_t y, Fixed at, Fixed aty, ImageBuffer& into) {
        auto* out = reinterpret_cast<Pixel8*>(static_cast<std::uint8_t*>(into.PixelData) +
                                              std::ptrdiff_t{y} * into.RowBytes) + x;
        Served.Utilities().SamplePixel8(Served.Input().Effect, at, aty, &Rec, out);
    }
    std::int32_t Progress(std::int32_t done) { return Served.Input().Progress(Served.Input().Effect, done, H); }
    std::int32_t Copy(std::int32_t row, std::int32_t rows = 2) {
        const Rect s{0, 0, 2 * W, rows}, d{0, row, W, row + 1};
        return Served.Utilities().CopyImage(Served.Input().Effect, &Strip, &Output.Buffer(), &s, &d);
    }
};

Fixed Pos(std::int32_t whole, std::int32_t salt) { return whole * 65536 + (salt * 7919) % 65536; }

struct Script {
    const char* Name;
    std::function<void(Scene&)> Run;
};

const Script kScripts[] = {
    {"rows right to left",
     [](Scene& s) {
         for (std::int32_t y = 0; y < H; ++y) {
             for (std::int32_t x = W - 1; x >= 0; --x) s.Sample(x, y, Pos(x, x + y), Pos(y, x), s.Output.Buffer());
             s.Progress(y + 1);
         }
     }},
    {"a finished row sampled again later",
     [](Scene& s) {
         for (std::int32_t y = 0; y < H; ++y) {
             for (std::int32_t x = 0; x < W; ++x) s.Sample(x, y, Pos(x, y), Pos(y, x), s.Output.Buffer());
             s.Progress(y + 1);
         }
         for (std::int32_t x = 3; x < 9; ++x) s.Sample(x, 1, Pos(W - x, 5), Pos(2, x), s.Output.Buffer());
         s.Progress(H);
     }},
    {"columns, not rows",
     [](Scene& s) {
         for (std::int32_t x = 0; x < W; ++x) {
             for (std::int32_t y = 0; y < H; ++y) s.Sample(x, y, Pos(x, 3 * y), Pos(y, x), s.Output.Buffer());
             s.Progress(x + 1);
         }
     }},
    {"strips copied, one left partly redrawn",
     [](Scene& s) {
         for (std::int32_t row = 0; row < H; ++row) {
             const std::int32_t from = row == 3 ? 10 : 0;  // row 3 keeps part of row 2's strip
             for (std::int32_t j = 0; j < 2; ++j) {
                 for (std::int32_t x = from; x < 2 * W; ++x) s.Sample(x, j, Pos(x / 2, x + row), Pos(row, j + x), s.Strip);
                 s.Progress(2 * row + j + 1);
             }
             s.Copy(row);
         }
     }},
    {"a strip copied twice, and a copy of part of it",
     [](Scene& s) {
         for (std::int32_t j = 0; j < 2; ++j) {
             for (std::int32_t x = 0; x < 2 * W; ++x) s.Sample(x, j, Pos(x / 2, x), Pos(3, j + x), s.Strip);
         }
         s.Copy(0);
         s.Copy(1);
         s.Copy(2, 1);
     }},
    {"copies from two parts of the strip in turn",
     [](Scene& s) {
         for (std::int32_t j = 0; j < 2; ++j) {
             for (std::int32_t x = 0; x < 2 * W; ++x) s.Sample(x, j, Pos(x / 2, x), Pos(2, j + x), s.Strip);
         }
         s.Copy(0);
         for (std::int32_t x = 0; x < 2 * W; ++x) s.Sample(x, 0, Pos(x / 2, 3 * x), Pos(4, x), s.Strip);
         s.Copy(1, 1);
         s.Copy(2);  // both rows, the second as the first copy left it
     }},
    {"rows drawn into the strip and never copied",
     [](Scene& s) {
         for (std::int32_t j = 0; j < 2; ++j) {
             for (std::int32_t x = 0; x < 2 * W; ++x) s.Sample(x, j, Pos(x / 2, x), Pos(3, j), s.Strip);
         }
         s.Copy(0);
         for (std::int32_t x = 0; x < W; ++x) s.Sample(x, 0, Pos(x, 1), Pos(1, x), s.Strip);
     }},
    {"another image sampled halfway",
     [](Scene& s) {
         for (std::int32_t y = 0; y < H; ++y) {
             if (y == 3) s.Rec.Source = &s.Output.Buffer();  // reads rows it wrote itself
             for (std::int32_t x = 0; x < W; ++x) s.Sample(x, y, Pos(x, y), Pos(y - 2, x), s.Output.Buffer());
             s.Progress(y + 1);
         }
     }},
};

struct Leftovers {
    std::vector<std::uint8_t> Output, Strip;
};

Leftovers Play(const Script& script, Sampler sampler, int threads) {
    Host host;
    host.SetSampler(sampler);
    host.SetRenderThreads(threads);
    HostImage layer = Layer(W, H, Depth::Bits8);
    HostImage output(W, H, Depth::Bits8);
    output.Fill(Pixel16{1000, 2000, 3000, 4000});
    Leftovers left;
    host.BeginRender(layer.Buffer(), output.Buffer());
    {
        Host::CallScope scope(host);
        Scene s{host, layer, output};
        s.Rec.Source = &layer.Buffer();
        const MemHandle handle = host.Utilities().NewHandle(std::uint64_t{2 * W} * 4 * 2);
        s.Strip.PixelData = host.Utilities().LockHandle(handle);
        s.Strip.RowBytes = 2 * W * 4;
        s.Strip.Width = 2 * W;
        s.Strip.Height = 2;
        script.Run(s);
        host.EndRender();
        const auto* strip = static_cast<const std::uint8_t*>(s.Strip.PixelData);
        left.Strip.assign(strip, strip + 2 * W * 4 * 2);
        host.Utilities().DisposeHandle(handle);
    }
    left.Output = AllBytes(output);
    return left;
}

TEST(BatchedSampling, OddSamplingPatternsLeaveWhatSamplingAtEachCallLeaves) {
    for (const Script& script : kScripts) {
        const Leftovers want = Play(script, Sampler::BilinearImmediate, 1);
        for (const int threads : {1, 3}) {
            SCOPED_TRACE(std::string(script.Name) + ", threads " + std::to_string(threads));
            const Leftovers got = Play(script, Sampler::Bilinear, threads);
            EXPECT_TRUE(got.Output == want.Output);
            EXPECT_TRUE(got.Strip == want.Strip);
        }
    }
}

}  // namespace
}  // namespace Quivara::Testing
