// What a read worker sends back: a file's layout and metadata make the round trip
// unchanged, and a message cut anywhere, or holding a value no worker sends, is refused
// as malformed rather than read past its end.
#include "cli/files/Metadata.h"
#include "cli/files/worker/Wire.h"

#include <gtest/gtest.h>

namespace Quivara::Cli::Files {
namespace {

ImageFileInfo SampleInfo() {
    ImageFileInfo info;
    info.Movie = true;
    info.Images = 3;
    info.Delays = {{10, 100}, {0, 100}, {65535, 100}};
    info.ChannelNote = "5 channels (R, G, B, A, Z); rendering R, G, B, A and leaving out the rest";
    PixelLayout& l = info.Layout;
    l.Format = "dpx";
    l.AssociatedAlpha = true;
    l.TextSamples = false;
    l.Type = SampleType::Half;
    l.Data = {-4, 7, 37, 29};
    l.Display = {0, 0, 64, 48};
    auto metadata = std::make_shared<FileMetadata>();
    metadata->SetString("ImageDescription", std::string("a\0b", 3));
    metadata->SetInt("Orientation", -6);
    metadata->SetFloat("PixelAspectRatio", 1.5f);
    const std::uint8_t blob[] = {0, 255, 1, 254};
    metadata->SetBlob("dpx:UserData", blob);
    MetaValue matrix{"worldtocamera", ValueType{ValueType::Base::Float, 16, ValueType::Meaning::None, 1, false},
                     std::vector<std::uint8_t>(64, 0x3f), {}};
    metadata->Set(matrix);
    MetaValue strings{"names", ValueType{ValueType::Base::String, 1, ValueType::Meaning::None, 2, true}, {}, {"x", ""}};
    metadata->Set(strings);
    l.Metadata = metadata;
    return info;
}

TEST(WorkerWire, AFilesLayoutAndMetadataMakeTheRoundTripUnchanged) {
    const ImageFileInfo info = SampleInfo();
    Wire::Writer w;
    Wire::Put(w, info);
    Wire::Reader r(w.Data());
    const ImageFileInfo back = Wire::GetInfo(r);
    r.End();
    EXPECT_EQ(back.Movie, info.Movie);
    EXPECT_EQ(back.Images, info.Images);
    EXPECT_EQ(back.Delays, info.Delays);
    EXPECT_EQ(back.ChannelNote, info.ChannelNote);
    const PixelLayout &a = info.Layout, &b = back.Layout;
    EXPECT_EQ(b.Format, a.Format);
    EXPECT_EQ(b.ColourNames, a.ColourNames);
    EXPECT_EQ(b.AlphaName, a.AlphaName);
    EXPECT_EQ(b.AssociatedAlpha, a.AssociatedAlpha);
    EXPECT_EQ(b.Type, a.Type);
    EXPECT_EQ(b.Data.X, -4);
    EXPECT_EQ(b.Data.Height, 29);
    EXPECT_EQ(b.Display.Width, 64);
    ASSERT_TRUE(b.Metadata);
    EXPECT_TRUE(*b.Metadata == *a.Metadata);

    // No metadata at all stays none.
    ImageFileInfo bare = info;
    bare.Layout.Metadata.reset();
    Wire::Writer w2;
    Wire::Put(w2, bare);
    Wire::Reader r2(w2.Data());
    EXPECT_FALSE(Wire::GetInfo(r2).Layout.Metadata);
}

TEST(WorkerWire, AMessageCutAnywhereOrHoldingAnUnknownValueIsMalformed) {
    Wire::Writer w;
    Wire::Put(w, SampleInfo());
    const std::vector<std::uint8_t>& whole = w.Data();
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<std::uint8_t> part(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        Wire::Reader r(part);
        EXPECT_THROW(
            {
                Wire::GetInfo(r);
                r.End();
            },
            Wire::Malformed)
            << "cut at " << cut;
    }
    // A length that runs past the message, a flag of 2, and two colour channels.
    const auto refused = [](std::vector<std::uint8_t> bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        Wire::Reader r(bytes);
        EXPECT_THROW(Wire::GetInfo(r), Wire::Malformed) << "byte " << at << " set to " << int(value);
    };
    refused(whole, 0, 2);  // Movie
    refused(whole, 5 + 7, 0x7f);  // the format name's length's top byte
    refused(whole, 5 + 8 + 3, 2);  // one colour channel count of 2 ("dpx" is 3 bytes)
    const std::size_t delays = whole.size() - 4 - 3 * 8;  // the count of delays, and three of them
    refused(whole, delays, 2);  // delays for two of the three images
    refused(whole, delays + 4 + 4, 0);  // a delay in parts of a second that counts none
    // A whole message with bytes after it.
    std::vector<std::uint8_t> longer = whole;
    longer.push_back(0);
    Wire::Reader r(longer);
    Wire::GetInfo(r);
    EXPECT_THROW(r.End(), Wire::Malformed);
}

TEST(WorkerWire, AnImageOfNoSizeTheHostTakesIsMalformed) {
    for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, -1}, std::pair{MaxSampledSide + 1, 1}}) {
        Wire::Writer out;
        Wire::ImageHeader header;
        header.Width = w;
        header.Height = h;
        Wire::Put(out, header);
        Wire::Reader r(out.Data());
        EXPECT_THROW(Wire::GetImageHeader(r), Wire::Malformed) << w << "x" << h;
    }
}

}  // namespace
}  // namespace Quivara::Cli::Files
