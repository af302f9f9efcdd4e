// The supersampling strip: its record, its block from the host, and every refusal.
#include "FakeHost.h"
#include "StripBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>

namespace Quivara::Testing {
namespace {

// A strip record full of a recognisable byte, to see what was and was not touched.
ImageBuffer Marked() {
    ImageBuffer b;
    std::memset(&b, 0xA5, sizeof b);
    return b;
}

bool AllBytes(const ImageBuffer& b, unsigned char value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&b);
    for (std::size_t i = 0; i < sizeof b; ++i) {
        if (p[i] != value) return false;
    }
    return true;
}

struct Allocation {
    const char* Name;
    std::int32_t Width, Height;
    std::uint32_t Flags;
    std::uint32_t WantFlags;
    std::int32_t RowBytes;
    std::uint64_t Bytes;
};

const Allocation kAllocations[] = {
    {"Wide8Bit", 400, 2, 0, 0x2, 1604, 3208},
    {"Wide16Bit", 400, 4, 0x2, 0x1000003, 3208, 12832},
    {"OnePixel", 1, 1, 0, 0x2, 8, 8},
    {"OnePixel16Bit", 1, 1, 0x2, 0x1000003, 16, 16},
    // Only the bit of value 2 asks for 16 bits; the output's own 16-bit bit does not.
    {"OutputsSixteenBitFlagIsNotTheRequest", 5, 2, 0x1, 0x2, 24, 48},
    {"EveryOtherBitIgnored", 5, 2, ~std::uint32_t{0x2}, 0x2, 24, 48},
    {"AllBits", 5, 2, ~std::uint32_t{0}, 0x1000003, 48, 96},
};

TEST(StripBuffer, RecordAndBlockOfEachSize) {
    for (const Allocation& a : kAllocations) {
        SCOPED_TRACE(a.Name);
        FakeHost host;
        const HostPort port = host.Port();
        ImageBuffer strip = Marked();
        ASSERT_EQ(NewStripBuffer(port, a.Width, a.Height, a.Flags, &strip), 0);

        ASSERT_EQ(host.Ops(), (std::vector<std::string>{"NewHandle", "LockHandle"}));
        EXPECT_EQ(host.Calls[0].Arg, double(a.Bytes));
        ASSERT_NE(strip.Handle, nullptr);
        EXPECT_EQ(strip.PixelData, *strip.Handle);  // read through the locked handle
        EXPECT_EQ(strip.Flags, a.WantFlags);
        EXPECT_EQ(strip.RowBytes, a.RowBytes);
        EXPECT_EQ(strip.Width, a.Width);
        EXPECT_EQ(strip.Height, a.Height);
        EXPECT_EQ(strip.Extent.Left, 0);
        EXPECT_EQ(strip.Extent.Top, 0);
        EXPECT_EQ(strip.Extent.Right, a.Width);
        EXPECT_EQ(strip.Extent.Bottom, a.Height);
        // Everything else is cleared.
        EXPECT_EQ(strip.Reserved0, 0);
        EXPECT_EQ(strip.OriginX, 0);
        EXPECT_EQ(strip.OriginY, 0);
        EXPECT_EQ(strip.Reserved1, 0);
        EXPECT_EQ(host.LiveHandles(), 1);

        // The whole block, spare pixel included, is the strip's to write.
        std::memset(strip.PixelData, 0x3C, std::size_t(a.Bytes));
        port.DisposeHandle(strip.Handle);
        EXPECT_EQ(host.LiveHandles(), 0);
    }
}

struct Refusal {
    const char* Name;
    bool NullRecord;
    std::int32_t Width, Height;
};

const Refusal kBadSizes[] = {
    {"NoRecord", true, 4, 2},
    {"ZeroWidth", false, 0, 2},
    {"ZeroHeight", false, 4, 0},
    {"NegativeWidth", false, -3, 2},
    {"NegativeHeight", false, 4, -1},
    {"Int32MinWidth", false, std::numeric_limits<std::int32_t>::min(), 2},
};

TEST(StripBuffer, SizesBelowOneAreRefusedWithoutAHostCall) {
    for (const Refusal& r : kBadSizes) {
        SCOPED_TRACE(r.Name);
        FakeHost host;
        ImageBuffer strip = Marked();
        EXPECT_EQ(NewStripBuffer(host.Port(), r.Width, r.Height, 0, r.NullRecord ? nullptr : &strip), 516);
        EXPECT_TRUE(host.Calls.empty());
        EXPECT_TRUE(AllBytes(strip, 0xA5)) << "the record was touched";
        EXPECT_EQ(host.LiveHandles(), 0);
    }
}

TEST(StripBuffer, NoMemoryLeavesAClearedRecord) {
    for (const std::uint32_t flags : {0u, 0x2u}) {
        SCOPED_TRACE(flags);
        FakeHost host;
        host.FailNewHandleAt = 1;
        ImageBuffer strip = Marked();
        EXPECT_EQ(NewStripBuffer(host.Port(), 400, 2, flags, &strip), -108);
        EXPECT_TRUE(AllBytes(strip, 0));
        EXPECT_EQ(host.Ops(), (std::vector<std::string>{"NewHandle"}));  // no lock
        EXPECT_EQ(host.LiveHandles(), 0);
    }
}

struct Huge {
    const char* Name;
    std::int32_t Width, Height;
    std::uint32_t Flags;
    bool Fits;             // the byte size fits in 31 bits and is asked for
    std::uint64_t Bytes;   // what NewHandle is asked for when it fits
};

// Byte sizes at and past 2^31: a size that does not fit is refused before the host is
// asked, rather than wrapped into a smaller block that the renderer would overrun.
const Huge kHuge[] = {
    {"LargestThatFits8Bit", 1, 268435455, 0, true, 2147483640},
    {"Exactly2To31_8Bit", 268435455, 2, 0, false, 0},
    {"Exactly2To31_16Bit", 134217727, 2, 0x2, false, 0},
    {"RowBytesPast32Bits", std::numeric_limits<std::int32_t>::max(), 1, 0, false, 0},
    {"BothHuge", 1 << 20, 1 << 20, 0x2, false, 0},
    {"LargestStripOfTheRenderer", 33554431 * 4, 4, 0, true, 2147483600},
};

TEST(StripBuffer, ByteSizesBeyond31BitsAreRefusedWithoutAskingTheHost) {
    for (const Huge& h : kHuge) {
        SCOPED_TRACE(h.Name);
        FakeHost host;
        // Refused by the host too, should the module ask: nothing this large is allocated.
        host.MaxHandleSize = 0;
        ImageBuffer strip = Marked();
        EXPECT_EQ(NewStripBuffer(host.Port(), h.Width, h.Height, h.Flags, &strip), -108);
        const auto asked = host.Named("NewHandle");
        if (h.Fits) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].Arg, double(h.Bytes));
        } else {
            EXPECT_TRUE(asked.empty());
        }
        EXPECT_EQ(host.LiveHandles(), 0);
        EXPECT_EQ(strip.Handle, nullptr);
    }
}

}  // namespace
}  // namespace Quivara::Testing
