// The TIFF back-end against the image library's: the same decode of every layout it reads
// (pixels, layout, metadata), the same hand-over of every layout it does not, the same
// files written, and one line for a damaged file.
#include "Scratch.h"
#include "TiffCorpus.h"
#include "XmpCorpus.h"
#include "cli/files/FormatNames.h"
#include "cli/files/Formats.h"
#include "cli/files/Metadata.h"
#include "cli/files/Note.h"
#include "cli/files/Samples.h"
#include "cli/files/tiff/TiffFormat.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;
using Testing::TiffLayout;
using Testing::WriteTiff;

// Checks the TIFF back-end by doing the same job twice, once with it and once with the linked
// image library, and comparing the results. For reading, ReadCases lists layouts that WriteTiff
// turns into files, and both sides decode those the back-end takes. For writing, one decoded input
// goes to both writers and both files come back through the same reader. Damaged files are made by
// patching the bytes of good ones, and their errors are compared with expected text while standard
// error is captured. Tests that need files work in a Scratch folder, deleted when they end.
class Scratch {
public:
    // The process id keeps test programs running at the same time apart, and the counter does the
    // same for folders made within one process.
    Scratch() : path_(fs::temp_directory_path() / ("quivara-tiff-" + std::to_string(getpid()) + "-" + std::to_string(next_++))) {
        fs::create_directories(path_);
    }
    // The overload with an error_code reports failure without throwing; an exception leaving a
    // destructor would end the program.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // `name` has to be a plain file name: a slash in it would mean a subfolder, and only path_
    // itself is created. The read test builds it from a case's name, so those names must stay free
    // of slashes.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    static inline int next_ = 0;
    fs::path path_;
};

ReadLimits Limits() { return ReadLimits{std::uint64_t{1} << 30}; }

// One line per value, in stored order, so that a failed comparison prints as a readable difference
// of texts and a changed order counts as a difference too.
std::string Listing(const FileMetadata& m) {
    std::string s;
    for (const MetaValue& v : m.Values) s += Describe(v) + "\n";
    return s;
}

// Everything the rest of the tool sees of a decode: the same or not.
void ExpectSameLayout(const PixelLayout& got, const PixelLayout& want) {
    EXPECT_EQ(got.Format, want.Format);
    EXPECT_EQ(got.ColourNames, want.ColourNames);
    EXPECT_EQ(got.AlphaName, want.AlphaName);
    EXPECT_EQ(got.AssociatedAlpha, want.AssociatedAlpha);
    EXPECT_EQ(got.Type, want.Type);
    EXPECT_EQ(got.TextSamples, want.TextSamples);
    EXPECT_EQ(std::tie(got.Data.X, got.Data.Y, got.Data.Width, got.Data.Height),
              std::tie(want.Data.X, want.Data.Y, want.Data.Width, want.Data.Height));
    EXPECT_EQ(std::tie(got.Display.X, got.Display.Y, got.Display.Width, got.Display.Height),
              std::tie(want.Display.X, want.Display.Y, want.Display.Width, want.Display.Height));
    // The lines below dereference both pointers, hence ASSERT. It leaves this function only: the
    // calling test goes on with its other checks.
    ASSERT_TRUE(got.Metadata && want.Metadata);
    // The texts come first because they show what differs; the comparison after them uses
    // FileMetadata's own operator and so doesn't depend on what Describe prints.
    EXPECT_EQ(Listing(*got.Metadata), Listing(*want.Metadata));
    EXPECT_TRUE(*got.Metadata == *want.Metadata);
}

// Compares bits, not values: a float of -0 differs from 0, and a NaN equals only one with the same
// bits. Sizes and depth are asserted first, as the loop reads the rows of `want` by the measures
// of `got`.
void ExpectSamePixels(const Standin::HostImage& got, const Standin::HostImage& want) {
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    ASSERT_EQ(got.GetDepth(), want.GetDepth());
    // Only the pixels' own bytes count; whatever may lie between the end of one row and the start
    // of the next isn't compared.
    const std::size_t bytes = std::size_t(got.Width()) * std::size_t(Standin::PixelSize(got.GetDepth()));
    int differing = 0;
    for (std::int32_t y = 0; y < got.Height(); ++y) {
        // The count rises only for a differing row, because && stops before it otherwise. The
        // first three such rows are named and the final check gives the total, so a wholly wrong
        // picture doesn't flood the output.
        if (std::memcmp(got.Row<std::uint8_t>(y), want.Row<std::uint8_t>(y), bytes) != 0 && differing++ < 3) {
            ADD_FAILURE() << "row " << y << " differs";
        }
    }
    EXPECT_EQ(differing, 0);
}

struct ReadCase {
    TiffLayout Layout;
    bool Direct;  // read by the TIFF back-end; otherwise handed to the library
    // A callable that does nothing, not an empty std::function, which would throw
    // std::bad_function_call when WriteTiff calls it.
    std::function<void(TIFF*)> Tags = [](TIFF*) {};
};

// A byte pattern with no ICC structure, enough to see whether the bytes arrive unchanged. Each is
// i * 7 cut to 8 bits, so byte 37 is 259 - 256 = 3.
std::vector<std::uint8_t> Profile() {
    std::vector<std::uint8_t> icc(300);
    for (std::size_t i = 0; i < icc.size(); ++i) icc[i] = std::uint8_t(i * 7);
    return icc;
}

// Lists first the layouts that TiffLayout's plain fields describe, then those that set tags or
// Exif values through callbacks. Unless a row changes it, the size is 37 by 21, and the strip and
// tile rows are meant for that: 21 rows per strip is exactly one strip, 64 is more than there is,
// and tiles of 32 go two across and one down.
std::vector<ReadCase> ReadCases() {
    using L = TiffLayout;
    constexpr std::uint16_t Rgb = PHOTOMETRIC_RGB, Grey = PHOTOMETRIC_MINISBLACK, Uint = SAMPLEFORMAT_UINT,
                            Float = SAMPLEFORMAT_IEEEFP, Assoc = EXTRASAMPLE_ASSOCALPHA,
                            Unassoc = EXTRASAMPLE_UNASSALPHA, Unspecified = EXTRASAMPLE_UNSPECIFIED;
    // Takes the layout by value and returns the changed copy, so a row states only what differs
    // from the defaults. The commas between a row's assignments are comma operators: one statement
    // does several.
    const auto with = [](L l, auto change) {
        change(l);
        return l;
    };
    // The flag is the expectation, checked against whether the back-end opens the file. The JPEG
    // strips have their own heights because a strip must hold whole JPEG blocks: 8 rows for grey,
    // 16 where YCbCr halves the colour's resolution.
    std::vector<ReadCase> cases = {
        // Channels and alpha.
        {with(L{"grey 8"}, [&](L& l) { l.Channels = 1, l.Photometric = Grey; }), true},
        {with(L{"grey and associated alpha"}, [&](L& l) { l.Channels = 2, l.Photometric = Grey, l.Extra = {Assoc}; }), true},
        {with(L{"grey and straight alpha 16"}, [&](L& l) { l.Channels = 2, l.Photometric = Grey, l.Bits = 16, l.Extra = {Unassoc}; }), true},
        {with(L{"grey and an unmarked channel"}, [&](L& l) { l.Channels = 2, l.Photometric = Grey, l.Extra = {Unspecified}; }), true},
        {with(L{"grey and a channel without extra samples"}, [&](L& l) { l.Channels = 2, l.Photometric = Grey; }), true},
        {L{"rgb 8"}, true},
        {with(L{"rgba associated"}, [&](L& l) { l.Channels = 4, l.Extra = {Assoc}; }), true},
        {with(L{"rgba straight 16"}, [&](L& l) { l.Channels = 4, l.Bits = 16, l.Extra = {Unassoc}; }), true},
        {with(L{"rgb and an unmarked channel"}, [&](L& l) { l.Channels = 4, l.Extra = {Unspecified}; }), true},
        {with(L{"rgba without extra samples"}, [&](L& l) { l.Channels = 4; }), true},
        {with(L{"rgba and an extra channel"}, [&](L& l) { l.Channels = 5, l.Extra = {Unassoc, Unspecified}; }), true},
        {with(L{"rgb, an extra channel, then alpha"}, [&](L& l) { l.Channels = 5, l.Extra = {Unspecified, Assoc}; }), true},
        {with(L{"rgb and two extra channels"}, [&](L& l) { l.Channels = 5, l.Extra = {Unspecified, Unspecified}; }), true},
        // Sample types.
        {with(L{"rgb 16"}, [&](L& l) { l.Bits = 16; }), true},
        {with(L{"rgb 32"}, [&](L& l) { l.Bits = 32; }), true},
        {with(L{"rgba 32 straight"}, [&](L& l) { l.Channels = 4, l.Bits = 32, l.Extra = {Unassoc}; }), true},
        {with(L{"half"}, [&](L& l) { l.Bits = 16, l.Format = Float; }), true},
        {with(L{"half rgba associated"}, [&](L& l) { l.Channels = 4, l.Bits = 16, l.Format = Float, l.Extra = {Assoc}; }), true},
        {with(L{"float"}, [&](L& l) { l.Bits = 32, l.Format = Float; }), true},
        {with(L{"float past 0..1"}, [&](L& l) { l.Bits = 32, l.Format = Float, l.OutOfRange = true; }), true},
        {with(L{"float rgba straight"}, [&](L& l) { l.Channels = 4, l.Bits = 32, l.Format = Float, l.Extra = {Unassoc}; }), true},
        {with(L{"float grey associated"}, [&](L& l) { l.Channels = 2, l.Photometric = Grey, l.Bits = 32, l.Format = Float, l.Extra = {Assoc}; }), true},
        // Compression and predictors.
        {with(L{"lzw"}, [&](L& l) { l.Compression = COMPRESSION_LZW; }), true},
        {with(L{"lzw predicted 16"}, [&](L& l) { l.Bits = 16, l.Compression = COMPRESSION_LZW, l.Predictor = PREDICTOR_HORIZONTAL; }), true},
        {with(L{"zip"}, [&](L& l) { l.Compression = TiffDeflate; }), true},
        {with(L{"old deflate predicted"}, [&](L& l) { l.Compression = COMPRESSION_DEFLATE, l.Predictor = PREDICTOR_HORIZONTAL; }), true},
        {with(L{"zip float predicted"}, [&](L& l) { l.Bits = 32, l.Format = Float, l.Compression = TiffDeflate, l.Predictor = PREDICTOR_FLOATINGPOINT; }), true},
        {with(L{"lzw half predicted"}, [&](L& l) { l.Bits = 16, l.Format = Float, l.Compression = COMPRESSION_LZW, l.Predictor = PREDICTOR_FLOATINGPOINT; }), true},
        {with(L{"packbits"}, [&](L& l) { l.Channels = 4, l.Extra = {Unassoc}, l.Compression = COMPRESSION_PACKBITS; }), true},
        {with(L{"jpeg rgb"}, [&](L& l) { l.Compression = COMPRESSION_JPEG, l.RowsPerStrip = 16; }), true},
        {with(L{"jpeg ycbcr"}, [&](L& l) { l.Photometric = PHOTOMETRIC_YCBCR, l.Compression = COMPRESSION_JPEG, l.RowsPerStrip = 16; }), true},
        {with(L{"jpeg ycbcr tiled"}, [&](L& l) { l.Photometric = PHOTOMETRIC_YCBCR, l.Compression = COMPRESSION_JPEG, l.Tile = 16; }), true},
        {with(L{"jpeg grey"}, [&](L& l) { l.Channels = 1, l.Photometric = Grey, l.Compression = COMPRESSION_JPEG, l.RowsPerStrip = 8; }), true},
        {with(L{"jpeg rgba"}, [&](L& l) { l.Channels = 4, l.Extra = {Unassoc}, l.Compression = COMPRESSION_JPEG, l.RowsPerStrip = 16; }), false},
        // Strips, tiles and planes.
        {with(L{"one strip"}, [&](L& l) { l.RowsPerStrip = 21; }), true},
        {with(L{"strips of one row"}, [&](L& l) { l.RowsPerStrip = 1, l.Compression = COMPRESSION_LZW; }), true},
        {with(L{"strips longer than the image"}, [&](L& l) { l.RowsPerStrip = 64; }), true},
        {with(L{"tiles"}, [&](L& l) { l.Channels = 4, l.Bits = 16, l.Extra = {Unassoc}, l.Tile = 16, l.Compression = TiffDeflate, l.Predictor = PREDICTOR_HORIZONTAL; }), true},
        {with(L{"tiles larger than the image"}, [&](L& l) { l.Width = 7, l.Height = 5, l.Tile = 16; }), true},
        {with(L{"float tiles"}, [&](L& l) { l.Bits = 32, l.Format = Float, l.Tile = 32, l.Compression = COMPRESSION_LZW; }), true},
        {with(L{"separate planes"}, [&](L& l) { l.Bits = 16, l.Planar = PLANARCONFIG_SEPARATE, l.RowsPerStrip = 2, l.Compression = COMPRESSION_LZW, l.Predictor = PREDICTOR_HORIZONTAL; }), true},
        {with(L{"separate planes with alpha, tiled"}, [&](L& l) { l.Channels = 4, l.Extra = {Unassoc}, l.Planar = PLANARCONFIG_SEPARATE, l.Tile = 16, l.Compression = COMPRESSION_PACKBITS; }), true},
        {with(L{"separate float planes"}, [&](L& l) { l.Bits = 32, l.Format = Float, l.Planar = PLANARCONFIG_SEPARATE; }), true},
        {with(L{"big-endian 16"}, [&](L& l) { l.Bits = 16, l.BigEndian = true, l.Compression = COMPRESSION_LZW, l.Predictor = PREDICTOR_HORIZONTAL; }), true},
        {with(L{"big-endian float tiles"}, [&](L& l) { l.Bits = 32, l.Format = Float, l.BigEndian = true, l.Tile = 16, l.Compression = TiffDeflate, l.Predictor = PREDICTOR_FLOATINGPOINT; }), true},
        {with(L{"big-endian half"}, [&](L& l) { l.Bits = 16, l.Format = Float, l.BigEndian = true; }), true},
        {with(L{"BigTIFF"}, [&](L& l) { l.Bits = 16, l.BigTiff = true, l.Compression = TiffDeflate; }), true},
        // Handed to the library.
        {with(L{"signed 16"}, [&](L& l) { l.Bits = 16, l.Format = SAMPLEFORMAT_INT; }), false},
        {with(L{"min-is-white"}, [&](L& l) { l.Channels = 1, l.Photometric = PHOTOMETRIC_MINISWHITE; }), false},
        {with(L{"cmyk"}, [&](L& l) { l.Channels = 4, l.Photometric = PHOTOMETRIC_SEPARATED; }), false},
        {with(L{"two directories"}, [&](L& l) { l.Directories = 2; }), false},
        {with(L{"64-bit float"}, [&](L& l) { l.Bits = 64, l.Format = Float; }), false},
        {with(L{"1-bit grey"}, [&](L& l) { l.Channels = 1, l.Photometric = Grey, l.Bits = 1; }), false},
        {with(L{"4-bit grey"}, [&](L& l) { l.Channels = 1, l.Photometric = Grey, l.Bits = 4; }), false},
        {with(L{"YCbCr without JPEG"}, [&](L& l) { l.Photometric = PHOTOMETRIC_YCBCR; }), false},
        {with(L{"two alpha channels"}, [&](L& l) { l.Channels = 5, l.Extra = {Assoc, Unassoc}; }), false},
    };
    (void)Uint;
    (void)Rgb;
    // Metadata.
    const auto icc = std::make_shared<std::vector<std::uint8_t>>(Profile());
    // The two resolutions differ, so swapping them would show. The positions have fractions, for
    // which cutting off and rounding to the nearest can disagree: 2.7 becomes 2 or 3.
    cases.push_back({L{"every text tag, resolution in cm, orientation, position"}, true, [](TIFF* t) {
                         TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a description");
                         TIFFSetField(t, TIFFTAG_ARTIST, "an artist");
                         TIFFSetField(t, TIFFTAG_COPYRIGHT, "(c) someone");
                         TIFFSetField(t, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
                         TIFFSetField(t, TIFFTAG_SOFTWARE, "some software");
                         TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "a document");
                         TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "a host");
                         TIFFSetField(t, TIFFTAG_MAKE, "a make");
                         TIFFSetField(t, TIFFTAG_MODEL, "a model");
                         TIFFSetField(t, TIFFTAG_PAGENAME, "a page");
                         TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
                         TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
                         TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
                         // A SHORT tag travels through the variable arguments as int, so a plain 6
                         // is right. LONG tags, such as the Exif pixel dimensions below, are cast
                         // to uint32_t, the type libtiff takes out.
                         TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
                         TIFFSetField(t, TIFFTAG_XPOSITION, 1.5f);
                         TIFFSetField(t, TIFFTAG_YPOSITION, 2.7f);
                     }});
    cases.push_back({with(L{"ICC profile, resolution in inches, straight alpha"}, [&](L& l) { l.Channels = 4, l.Extra = {Unassoc}; }),
                     true, [icc](TIFF* t) {
                         // The callback runs after ReadCases has returned, so it holds the
                         // shared_ptr by value; a reference to the local would dangle by then.
                         TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc->size()), icc->data());
                         TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
                         TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
                         TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
                     }});
    // With no vertical resolution and no unit in the file, both sides have to agree on what a
    // missing tag means, not just on values that are there.
    cases.push_back({L{"one resolution, no unit, a position without resolution"}, true, [](TIFF* t) {
                         TIFFSetField(t, TIFFTAG_XRESOLUTION, 96.0f);
                         TIFFSetField(t, TIFFTAG_XPOSITION, 2.9f);
                     }});
    cases.push_back({L{"an empty description, white point and primaries"}, true, [](TIFF* t) {
                         TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "");
                         float white[2] = {0.3127f, 0.329f};
                         float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
                         // The tags fix the number of floats, two and six, so no count is passed
                         // and the arrays have to be that long.
                         TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
                         TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
                         TIFFSetField(t, TIFFTAG_PAGENUMBER, std::uint16_t(1), std::uint16_t(2));
                     }});
    // Every Exif value read, of each of its types, beside alpha, a resolution and a profile.
    cases.push_back({with(L{"Exif values"}, [&](L& l) {
                         l.Channels = 4, l.Extra = {Unassoc};
                         // This callback fills the Exif directory, which WriteTiff writes first;
                         // the callback at the end of the row fills the image's own directory.
                         l.Exif = [](TIFF* t) {
                             TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.004);
                             TIFFSetField(t, EXIFTAG_FNUMBER, 5.6);
                             TIFFSetField(t, EXIFTAG_EXPOSUREPROGRAM, 2);
                             TIFFSetField(t, EXIFTAG_SENSITIVITYTYPE, 2);
                             TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2020:01:02 03:04:05");
                             TIFFSetField(t, EXIFTAG_DATETIMEDIGITIZED, "2020:01:02 03:04:06");
                             TIFFSetField(t, EXIFTAG_SHUTTERSPEEDVALUE, 7.97);
                             TIFFSetField(t, EXIFTAG_APERTUREVALUE, 4.97);
                             // Negative here and in the next line, so a reader that took these
                             // signed rationals as unsigned would give a different value.
                             TIFFSetField(t, EXIFTAG_BRIGHTNESSVALUE, -1.25);
                             TIFFSetField(t, EXIFTAG_EXPOSUREBIASVALUE, -0.33);
                             TIFFSetField(t, EXIFTAG_MAXAPERTUREVALUE, 1.0);
                             TIFFSetField(t, EXIFTAG_SUBJECTDISTANCE, 3.5);
                             TIFFSetField(t, EXIFTAG_METERINGMODE, 5);
                             TIFFSetField(t, EXIFTAG_LIGHTSOURCE, 4);
                             TIFFSetField(t, EXIFTAG_FLASH, 16);
                             TIFFSetField(t, EXIFTAG_FOCALLENGTH, 35.0);
                             TIFFSetField(t, EXIFTAG_SUBSECTIME, "12");
                             TIFFSetField(t, EXIFTAG_SUBSECTIMEORIGINAL, "34");
                             TIFFSetField(t, EXIFTAG_SUBSECTIMEDIGITIZED, "56");
                             TIFFSetField(t, EXIFTAG_COLORSPACE, 1);
                             TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, std::uint32_t(37));
                             TIFFSetField(t, EXIFTAG_PIXELYDIMENSION, std::uint32_t(21));
                             TIFFSetField(t, EXIFTAG_FOCALPLANEXRESOLUTION, 4000.0);
                             TIFFSetField(t, EXIFTAG_FOCALPLANEYRESOLUTION, 4000.0);
                             TIFFSetField(t, EXIFTAG_FOCALPLANERESOLUTIONUNIT, 3);
                             TIFFSetField(t, EXIFTAG_SENSINGMETHOD, 2);
                             // Zero is written as a value too, as it is for SCENECAPTURETYPE
                             // below; a reader that took 0 to mean "not there" would lose both.
                             TIFFSetField(t, EXIFTAG_CUSTOMRENDERED, 0);
                             TIFFSetField(t, EXIFTAG_EXPOSUREMODE, 1);
                             TIFFSetField(t, EXIFTAG_WHITEBALANCE, 1);
                             TIFFSetField(t, EXIFTAG_DIGITALZOOMRATIO, 1.5);
                             TIFFSetField(t, EXIFTAG_FOCALLENGTHIN35MMFILM, 52);
                             TIFFSetField(t, EXIFTAG_SCENECAPTURETYPE, 0);
                             TIFFSetField(t, EXIFTAG_CONTRAST, 2);
                             TIFFSetField(t, EXIFTAG_SATURATION, 1);
                             TIFFSetField(t, EXIFTAG_SHARPNESS, 2);
                             TIFFSetField(t, EXIFTAG_SUBJECTDISTANCERANGE, 3);
                             TIFFSetField(t, EXIFTAG_IMAGEUNIQUEID, "0123456789abcdef0123456789abcdef");
                             TIFFSetField(t, EXIFTAG_CAMERAOWNERNAME, "an owner");
                             TIFFSetField(t, EXIFTAG_BODYSERIALNUMBER, "1234");
                             TIFFSetField(t, EXIFTAG_LENSMAKE, "a lens maker");
                             TIFFSetField(t, EXIFTAG_LENSMODEL, "a lens");
                             TIFFSetField(t, EXIFTAG_LENSSERIALNUMBER, "5678");
                         };
                     }),
                     true, [icc](TIFF* t) {
                         TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc->size()), icc->data());
                         TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
                         TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
                     }});
    cases.push_back({with(L{"an uncalibrated Exif colour space"}, [&](L& l) {
                         l.Exif = [](TIFF* t) { TIFFSetField(t, EXIFTAG_COLORSPACE, 0xFFFF); };
                     }),
                     true});
    cases.push_back({with(L{"an Exif version"}, [&](L& l) {
                         l.Exif = [](TIFF* t) {
                             // The Exif cases above set no version and are expected to be read
                             // directly; with one, the file goes to the library.
                             TIFFSetField(t, EXIFTAG_EXIFVERSION, "0231");
                             TIFFSetField(t, EXIFTAG_FLASH, 0);
                         };
                     }),
                     false});
    cases.push_back({L{"XMP"}, false, [](TIFF* t) {
                         const char xmp[] = "<x:xmpmeta xmlns:x='" QUIVARA_XMP_ROOT_NS "'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/"
                                            "02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/"
                                            "elements/1.1/'><dc:creator><rdf:Seq><rdf:li>Someone</rdf:li></rdf:Seq></dc:creator>"
                                            "</rdf:Description></rdf:RDF></x:xmpmeta>";
                         // The length leaves out the terminating zero, which sizeof counts in a
                         // string literal's array.
                         TIFFSetField(t, TIFFTAG_XMLPACKET, std::uint32_t(sizeof xmp - 1), xmp);
                     }});
    cases.push_back({with(L{"a palette"}, [&](L& l) { l.Channels = 1, l.Photometric = PHOTOMETRIC_PALETTE; }), false,
                     [](TIFF* t) {
                         // Samples of 8 bits index 256 entries, the length libtiff works out from
                         // BITSPERSAMPLE, which is set before the callback runs.
                         std::vector<std::uint16_t> r(256), g(256), b(256);
                         // Red rises from 0 to 255 * 257 = 65535, green falls by the same steps
                         // and blue stays put, so the three tables can't be mistaken for one
                         // another. Sample 83 means red 21331 and green 44204.
                         for (int i = 0; i < 256; ++i) r[i] = std::uint16_t(i * 257), g[i] = std::uint16_t(65535 - i * 257), b[i] = 32768;
                         TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
                     }});
    cases.push_back({with(L{"a subfile type, and sample bounds"}, [&](L& l) { l.Channels = 4, l.Extra = {Unassoc}; }), true,
                     [](TIFF* t) {
                         TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
                         TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 0);
                         TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 255);
                     }});
    cases.push_back({L{"a page of a document"}, true, [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE); }});
    cases.push_back({L{"full size tags"}, false, [](TIFF* t) {
                         // 64 by 32 is larger than the 37 by 21 pixels stored, so the full picture
                         // and its data are two different rectangles.
                         TIFFSetField(t, TIFFTAG_PIXAR_IMAGEFULLWIDTH, std::uint32_t(64));
                         TIFFSetField(t, TIFFTAG_PIXAR_IMAGEFULLLENGTH, std::uint32_t(32));
                     }});
    return cases;
}

TEST(TiffFormat, ClaimsTiffFilesAndWritesTheirExtensionsAsTheLibrarySaysThem) {
    const FileFormat& tiff = TiffFormat();
    // II means low byte first and MM high byte first, so 42 moves from the third byte to the
    // fourth; 43 is BigTIFF's number. The short one has the right three bytes but lacks the
    // fourth.
    const std::uint8_t little[] = {'I', 'I', 42, 0}, big[] = {'M', 'M', 0, 42}, bigTiff[] = {'I', 'I', 43, 0},
                       png[] = {0x89, 'P', 'N', 'G'}, shortHead[] = {'I', 'I', 42};
    EXPECT_TRUE(tiff.Claims(little));
    EXPECT_TRUE(tiff.Claims(big));
    EXPECT_TRUE(tiff.Claims(bigTiff));
    EXPECT_FALSE(tiff.Claims(png));
    EXPECT_FALSE(tiff.Claims(shortHead));
    for (const char* ext : {"tif", "tiff"}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(tiff.Writes(ext));
        const OutputFormat got = tiff.Output(ext), want = LinkedImageLibrary().Output(ext);
        EXPECT_EQ(std::tie(got.Name, got.HoldsFrames, got.HoldsNote), std::tie(want.Name, want.HoldsFrames, want.HoldsNote));
    }
    // The first four are extensions of the image library's TIFF writer as well, but not of this
    // back-end.
    for (const char* ext : {"tx", "env", "sm", "vsm", "png"}) EXPECT_FALSE(tiff.Writes(ext)) << ext;
}

// Writes each case's file, lets the back-end try it and, if it was opened, compares it with the
// library's decode. A null result from Open is the hand-over, not an error, and is checked against
// the case's flag.
TEST(TiffFormat, ReadsEveryLayoutAsTheImageLibraryDoesOrHandsItOn) {
    Scratch dir;
    const FileFormat& tiff = TiffFormat();
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.Layout.Name);
        const std::string path = dir / (std::string(c.Layout.Name) + ".tif");
        ASSERT_TRUE(WriteTiff(path, c.Layout, c.Tags));
        std::uint8_t head[ClaimBytes] = {};
        std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(head), sizeof head);
        EXPECT_TRUE(tiff.Claims(head));
        const std::unique_ptr<InputFile> direct = tiff.Open(path, Limits());
        // Not asserted: the test goes on by what Open really returned, so a wrong flag neither
        // leads to a null dereference nor hides the cases after it.
        EXPECT_EQ(direct != nullptr, c.Direct);
        if (!direct) {
            EXPECT_NO_THROW((void)ReadImage(path, Limits())) << "the library reads what is handed to it";
            continue;
        }
        // Asked for by name and not through the registry, which could give the back-end under test
        // for both sides.
        const std::unique_ptr<InputFile> library = LinkedImageLibrary().Open(path, Limits());
        const ImageFileInfo& got = direct->Info();
        const ImageFileInfo& want = library->Info();
        EXPECT_EQ(got.Images, want.Images);
        EXPECT_EQ(got.Movie, want.Movie);
        EXPECT_EQ(got.ChannelNote, want.ChannelNote);
        // Compared here as known on opening and once more after Read, whose result carries a
        // layout of its own that must agree as well.
        ExpectSameLayout(got.Layout, want.Layout);
        const LoadedImage gotImage = direct->Read();
        const LoadedImage wantImage = library->Read();
        ExpectSameLayout(gotImage.Layout, wantImage.Layout);
        EXPECT_EQ(gotImage.ChannelNote, wantImage.ChannelNote);
        EXPECT_EQ(gotImage.Clipped, wantImage.Clipped);
        ExpectSamePixels(gotImage.Pixels, wantImage.Pixels);
    }
}


// ---- Writing ----------------------------------------------------------------------------------

// A picture of `w` x `h` written by the image library, values telling their position.
void WriteWithLibrary(const std::string& path, int w, int h, int channels, OIIO::TypeDesc type,
                      const std::function<void(OIIO::ImageSpec&)>& change = {}) {
    OIIO::ImageSpec spec(w, h, channels, type);
    if (change) change(spec);
    std::vector<float> values(std::size_t(w) * std::size_t(h) * std::size_t(channels));
    // Steps of 37 modulo 251, a prime, pass through all 251 values before one repeats, and
    // dividing by 250 puts them on 0..1: index 7 gives 259 - 251 = 8, or 0.032.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((i * 37) % 251) / 250.0f;
    auto out = OIIO::ImageOutput::create(path);
    // The chain stops at the first step that fails, and close belongs to it because a writer may
    // still have data to put out. ASSERT needs a function returning void, so the path can't be
    // returned from here.
    ASSERT_TRUE(out && out->open(path, spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) && out->close())
        << path << ": " << OIIO::geterror();
}

struct Written {
    OIIO::ImageSpec Spec;
    std::vector<std::uint8_t> Pixels;  // as stored
    std::uint16_t Predictor = 0;
};

Written ReadBack(const std::string& path) {
    Written w;
    OIIO::ImageSpec config;
    // Without this the library multiplies the colour by straight alpha while reading, and the
    // pixels would no longer be those in the file.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << path << ": " << OIIO::geterror();
        return w;
    }
    w.Spec = in->spec();
    w.Pixels.resize(w.Spec.image_bytes());
    EXPECT_TRUE(in->read_image(0, 0, 0, w.Spec.nchannels, w.Spec.format, w.Pixels.data())) << in->geterror();
    // Asked of libtiff itself, in a second opening. The Defaulted call fills in the codec's
    // default where the file has no such tag.
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &w.Predictor);
        TIFFClose(tif);
    }
    return w;
}

// Makes one text of the attributes, a line of name, type and value for each in the spec's order,
// so the same value stored with another type counts as a difference. `dateTime` says whether the
// date's value is compared; whether the attribute is there shows either way.
std::string Attributes(const OIIO::ImageSpec& spec, bool dateTime) {
    std::string s;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        if (p.name() == "DateTime" && !dateTime) {
            s += "DateTime (now)\n";  // both write the time of writing, which may be a second apart
            continue;
        }
        // The limit is far above the default, which would shorten long arrays such as the 300
        // bytes of the ICC profile.
        s += p.name().string() + " " + p.type().c_str() + " " + p.get_string(1 << 20) + "\n";
    }
    return s;
}

using Quivara::Testing::ReadFile;
using Quivara::Testing::WriteFile;

// `jpeg` with an XMP packet in an APP1 marker just after its start.
std::string WithXmp(const std::string& jpeg, const std::string& packet) {
    // sizeof counts the identifier's own terminating zero, which separates it from the packet in
    // the marker. The constructor with a length keeps that zero, where one reading a C string
    // would stop before it.
    const std::string data = std::string(QUIVARA_JPEG_XMP_ID "\0", sizeof QUIVARA_JPEG_XMP_ID) + packet;
    // The marker's length covers its own two bytes but not the marker code. It is 16 bits, high
    // byte first, so identifier, zero and packet together may have at most 65533 bytes; a length
    // of 1000 is written as 3 and 232.
    const std::size_t n = data.size() + 2;
    return jpeg.substr(0, 2) + std::string{'\xff', '\xe1', char(n >> 8), char(n & 0xff)} + data + jpeg.substr(2);
}

// Each input is decoded once and that one image goes to both writers, so a difference between the
// files comes from the writing and not the reading. Cases handed to the library go through the
// same comparison.
TEST(TiffFormat, WritesTheFilesTheImageLibraryWrites) {
    Scratch dir;
    struct Case {
        const char* Name;
        // Path of a file made while the table below is built; the test card has none, as it is
        // made in memory.
        std::string Input;
        bool Itself;  // written by the TIFF back-end, not handed to the library
        bool Deepen = false;  // an 8-bit input rendered at 16 bits
        bool TestCard = false;
    };
    const auto tiff = [&](const char* name, TiffLayout l, std::function<void(TIFF*)> tags = [](TIFF*) {}) {
        const std::string path = dir / (std::string(name) + ".tif");
        // EXPECT and not ASSERT, because ASSERT's bare return doesn't compile in a lambda that
        // returns a string. The callback runs before this returns, so a caller may let it capture
        // locals by reference.
        EXPECT_TRUE(WriteTiff(path, l, tags));
        return path;
    };
    const auto library = [&](const char* name, int channels, OIIO::TypeDesc type,
                             std::function<void(OIIO::ImageSpec&)> change = {}) {
        const std::string path = dir / name;
        // The extension in `name` decides the format the library writes. Neither 29 nor 70 is a
        // multiple of 8, 16 or 32, so strips or blocks of those sizes end in a part.
        WriteWithLibrary(path, 29, 70, channels, type, change);
        return path;
    };
    const std::vector<std::uint8_t> icc = Profile();
    TiffLayout rgba8{"rgba"};
    rgba8.Channels = 4, rgba8.Extra = {EXTRASAMPLE_ASSOCALPHA};
    TiffLayout lzw16{"lzw"};
    lzw16.Bits = 16, lzw16.Compression = COMPRESSION_LZW, lzw16.Predictor = PREDICTOR_HORIZONTAL, lzw16.RowsPerStrip = 8;
    TiffLayout packbits{"packbits"};
    packbits.Channels = 2, packbits.Photometric = PHOTOMETRIC_MINISBLACK, packbits.Extra = {EXTRASAMPLE_UNASSALPHA},
    packbits.Compression = COMPRESSION_PACKBITS, packbits.RowsPerStrip = 1;
    TiffLayout tiles{"tiles"};
    tiles.Tile = 16, tiles.Bits = 16, tiles.Compression = TiffDeflate;
    TiffLayout floats{"floats"};
    floats.Bits = 32, floats.Format = SAMPLEFORMAT_IEEEFP, floats.Compression = COMPRESSION_LZW,
    floats.Predictor = PREDICTOR_FLOATINGPOINT, floats.OutOfRange = true;
    TiffLayout halves{"halves"};
    halves.Channels = 4, halves.Extra = {EXTRASAMPLE_UNASSALPHA}, halves.Bits = 16, halves.Format = SAMPLEFORMAT_IEEEFP;
    TiffLayout wide{"wide"};
    wide.Bits = 32;
    TiffLayout planes{"planes"};
    planes.Planar = PLANARCONFIG_SEPARATE;
    TiffLayout jpeg{"jpeg"};
    jpeg.Photometric = PHOTOMETRIC_YCBCR, jpeg.Compression = COMPRESSION_JPEG, jpeg.RowsPerStrip = 16;
    TiffLayout grey{"grey"};
    grey.Channels = 1, grey.Photometric = PHOTOMETRIC_MINISBLACK;
    // The entries are built in order, and some use files that earlier ones left in the folder: the
    // TIFF of our own reads rgb.png, and the two editors' JPEGs read plain.jpg, which the phone's
    // entry writes. Moving an entry can therefore break another.
    const Case cases[] = {
        {"an sRGB PNG: zip, and an Exif directory saying sRGB", library("rgb.png", 3, OIIO::TypeDesc::UINT8), true},
        {"a 16-bit PNG with alpha", library("rgba16.png", 4, OIIO::TypeDesc::UINT16), true},
        {"a grey PNG with alpha", library("ya.png", 2, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             // Two channels alone don't say that the second is alpha; the names and the index do.
             s.channelnames = {"Y", "A"};
             s.alpha_channel = 1;
         }), true},
        {"a PNG with text and a resolution", library("text.png", 3, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             s.attribute("ImageDescription", "a description");
             s.attribute("Artist", "an artist");
             s.attribute("Copyright", "(c) someone");
             s.attribute("DateTime", "2021:02:03 04:05:06");
             s.attribute("XResolution", 300.0f);
             s.attribute("YResolution", 300.0f);
             s.attribute("ResolutionUnit", "in");
         }), true},
        {"a PNG of its own gamma", library("gamma.png", 3, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             s.attribute("oiio:ColorSpace", "GammaCorrected2.2");
             s.attribute("oiio:Gamma", 2.2f);
         }), true},
        {"an 8-bit PNG rendered at 16 bits", library("deep.png", 3, OIIO::TypeDesc::UINT8), false, true},
        {"a half OpenEXR: floats, straight alpha", library("half.exr", 4, OIIO::TypeDesc::HALF), true},
        {"a float OpenEXR", library("float.exr", 3, OIIO::TypeDesc::FLOAT), true},
        {"a PPM", [&] {
             const std::string path = dir / "in.ppm";
             std::ofstream(path, std::ios::binary) << "P6\n5 3\n255\n" << std::string(45, '\x60');
             return path;
         }(), true},
        {"associated RGBA TIFF stays associated", tiff("rgba", rgba8), true},
        {"LZW TIFF keeps LZW and its rows per strip", tiff("lzw", lzw16), true},
        {"PackBits grey and alpha", tiff("packbits", packbits), true},
        {"tiles become strips of 32", tiff("tiles", tiles), true},
        {"float TIFF past 0..1", tiff("floats", floats), true},
        {"half TIFF: floats", tiff("halves", halves), true},
        {"every text tag, orientation, resolution in cm", tiff("text", grey, [](TIFF* t) {
             // The tags of the read case without the positions, because a file with a position is
             // handed to the library; a case further down covers that.
             TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a description");
             TIFFSetField(t, TIFFTAG_ARTIST, "an artist");
             TIFFSetField(t, TIFFTAG_COPYRIGHT, "(c) someone");
             TIFFSetField(t, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
             TIFFSetField(t, TIFFTAG_SOFTWARE, "some software");
             TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "a document");
             TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "a host");
             TIFFSetField(t, TIFFTAG_MAKE, "a make");
             TIFFSetField(t, TIFFTAG_MODEL, "a model");
             TIFFSetField(t, TIFFTAG_PAGENAME, "a page");
             TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
             TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
             TIFFSetField(t, TIFFTAG_ORIENTATION, 6);
         }), true},
        {"a subfile type", tiff("subfile", TiffLayout{"subfile"}, [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0); }),
         true},
        {"a page", tiff("page", TiffLayout{"page"}, [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE); }),
         true},
        {"an ICC profile", tiff("icc", TiffLayout{"icc"}, [&](TIFF* t) {
             TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
         }), true},
        // The library writes an Exif value of a type it expects for the tag, and leaves out
        // the others: the unsigned ints a JPEG's Exif block gives, the versions, arrays.
        {"a JPEG's Exif values", library("exif.jpg", 3, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             s.attribute("ExposureTime", 0.01f);
             s.attribute("FNumber", 2.8f);
             s.attribute("Exif:ISOSpeedRatings", 100);
             s.attribute("Exif:FocalLength", 50.0f);
             s.attribute("Exif:ExposureProgram", 2);
             s.attribute("Exif:DateTimeOriginal", "2020:01:01 10:00:00");
             s.attribute("Exif:Flash", 16);
             s.attribute("Exif:MeteringMode", 5);
             s.attribute("Exif:LensModel", "a lens");
             s.attribute("Exif:ExposureBiasValue", -0.5f);
             s.attribute("Exif:PixelXDimension", 29);
             s.attribute("Exif:ShutterSpeedValue", 6.64f);
             s.attribute("Exif:SubsecTime", "12");
             s.attribute("Exif:WhiteBalance", 0);
         }), true},
        {"a TIFF's Exif values", tiff("exif", [] {
             TiffLayout l{"exif"};
             l.Exif = [](TIFF* t) {
                 TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.004);
                 TIFFSetField(t, EXIFTAG_EXPOSUREPROGRAM, 2);
                 TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2020:01:02 03:04:05");
                 TIFFSetField(t, EXIFTAG_EXPOSUREBIASVALUE, -0.33);
                 TIFFSetField(t, EXIFTAG_FLASH, 16);
                 TIFFSetField(t, EXIFTAG_COLORSPACE, 1);
                 TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, std::uint32_t(37));
                 TIFFSetField(t, EXIFTAG_FOCALLENGTHIN35MMFILM, 52);
                 TIFFSetField(t, EXIFTAG_SENSITIVITYTYPE, 2);
                 TIFFSetField(t, EXIFTAG_LENSMODEL, "a lens");
             };
             return l;
         }()), true},
        {"an uncalibrated Exif colour space", tiff("uncalibrated", [] {
             TiffLayout l{"uncalibrated"};
             l.Exif = [](TIFF* t) { TIFFSetField(t, EXIFTAG_COLORSPACE, 0xFFFF); };
             return l;
         }()), true},
        {"a TIFF of our own, sRGB", [&] {
             const std::string first = dir / "first.tif";
             TiffFormat().Write(first, ReadImage(dir / "rgb.png", Limits()).Pixels, ReadImage(dir / "rgb.png", Limits()).Layout, StopToken(), "");
             return first;
         }(), true},
        {"the test card", "", true, false, true},
        // Handed to the library.
        {"32-bit TIFF", tiff("wide", wide), false},
        {"separate planes", tiff("planes", planes), false},
        {"JPEG TIFF", tiff("jpeg", jpeg), false},
        {"a position", tiff("position", TiffLayout{"position"}, [](TIFF* t) { TIFFSetField(t, TIFFTAG_XPOSITION, 3.0f); }),
         false},
        // IPTC records and an XMP packet: the library writes no IPTC into a TIFF, and the
        // packet of what its encoder writes (camera-raw and panorama settings).
        {"a JPEG with IPTC records", library("iptc.jpg", 3, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             s.attribute("Software", "some software");  // also its IPTC OriginatingProgram
             s.attribute("Keywords", "k1; k2");
             s.attribute("IPTC:City", "Paris");
             s.attribute("IPTC:Caption", "a caption");
             s.attribute("Artist", "an artist");
         }), true},
        {"a JPEG the library wrote an XMP packet into", library("xmp.jpg", 3, OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& s) {
             s.attribute("crs:Exposure", 0.5f);
             s.attribute("crs:HasCrop", 1);
             s.attribute("GPano:ProjectionType", "equirectangular");
             s.attribute(QUIVARA_XMP_IPTC("Urgency"), 3);
             s.attribute("IPTC:City", "Paris");
         }), true},
        {"a phone's JPEG", [&] {
             WriteWithLibrary(dir / "plain.jpg", 29, 70, 3, OIIO::TypeDesc::UINT8, {});
             const std::string path = dir / "phone.jpg";
             WriteFile(path, WithXmp(ReadFile(dir / "plain.jpg"), XmpCorpus::Phone()));
             return path;
         }(), true},
        {"an image editor's JPEG", [&] {
             const std::string path = dir / "gimp.jpg";
             WriteFile(path, WithXmp(ReadFile(dir / "plain.jpg"), XmpCorpus::Gimp()));
             return path;
         }(), true},
        // Exif-named values may make the library write an Exif directory.
        {"a photo editor's JPEG", [&] {
             const std::string path = dir / "editor.jpg";
             WriteFile(path, WithXmp(ReadFile(dir / "plain.jpg"), XmpCorpus::Editor()));
             return path;
         }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        LoadedImage input;
        if (c.TestCard) {
            input.Pixels = Standin::HostImage(31, 17, Standin::Depth::Bits8);
            input.Pixels.Fill(Pixel16{1000, 30000, 65535, 65535});
            input.Layout.AlphaName.clear();
        } else {
            input = ReadImage(c.Input, Limits());
        }
        if (c.Deepen) {
            Standin::HostImage deep(input.Pixels.Width(), input.Pixels.Height(), Standin::Depth::Bits16);
            for (std::int32_t y = 0; y < deep.Height(); ++y) {
                for (std::int32_t x = 0; x < deep.Width(); ++x) {
                    const Pixel8 p = input.Pixels.Row<Pixel8>(y)[x];
                    // 257 takes 0..255 exactly onto 0..65535: 128 becomes 32896 and 255 becomes
                    // 65535. The source has to be an 8-bit image, as its rows are read as Pixel8.
                    deep.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(p.Red * 257), std::uint16_t(p.Green * 257),
                                                      std::uint16_t(p.Blue * 257), std::uint16_t(p.Alpha * 257)};
                }
            }
            // Only the pixels are replaced; the layout still describes the 8-bit file, so here the
            // two disagree about the depth.
            input.Pixels = std::move(deep);
        }
        // Shows on failure the metadata meant for the TIFF, as some values, a position for one,
        // decide who writes the file.
        EXPECT_EQ(TiffWritesItself(input.Pixels, input.Layout), c.Itself)
            << Listing(CarriedMetadata(LayoutForFormat(input.Layout, "tiff"), "tiff", LayoutForFormat(input.Layout, "tiff").Type));
        const std::string direct = dir / "direct.tif", reference = dir / "library.tif";
        TiffFormat().Write(direct, input.Pixels, input.Layout, StopToken(), "a note no TIFF keeps");
        LinkedImageLibrary().Write(reference, input.Pixels, input.Layout, StopToken(), "a note no TIFF keeps");
        // One reader serves both files, so whatever it changes or leaves out applies to both
        // alike.
        const Written got = ReadBack(direct), want = ReadBack(reference);
        EXPECT_EQ(got.Spec.format, want.Spec.format);
        EXPECT_EQ(got.Spec.nchannels, want.Spec.nchannels);
        EXPECT_EQ(got.Spec.channelnames, want.Spec.channelnames);
        EXPECT_EQ(got.Spec.alpha_channel, want.Spec.alpha_channel);
        EXPECT_EQ(std::tie(got.Spec.width, got.Spec.height, got.Spec.x, got.Spec.y, got.Spec.tile_width),
                  std::tie(want.Spec.width, want.Spec.height, want.Spec.x, want.Spec.y, want.Spec.tile_width));
        // A date that came with the input must be equal in both files. Without one, only the
        // presence of the attribute is compared.
        const bool dated = input.Layout.Metadata && input.Layout.Metadata->Find("DateTime");
        EXPECT_EQ(Attributes(got.Spec, dated), Attributes(want.Spec, dated));
        EXPECT_EQ(got.Predictor, want.Predictor);
        // A plain truth test, as EXPECT_EQ would print parts of both byte arrays on failure.
        EXPECT_TRUE(got.Pixels == want.Pixels) << "the pixels differ";
    }
}


// ---- Damaged files ------------------------------------------------------------------------------

// What a read of the file says on standard error while it runs, which must be nothing.
class CapturedStderr {
public:
    // Text already buffered is flushed to the real standard error before descriptor 2 is turned to
    // the file, so it isn't counted as captured. Working on the descriptor catches what C
    // libraries print, too. `saved_` is a second descriptor for the old target, kept for the way
    // back.
    explicit CapturedStderr(const std::string& path) : path_(path), saved_(dup(2)) {
        std::fflush(stderr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedStderr() { Restore(); }
    std::string Text() {
        // Restoring comes before reading because it flushes what is still buffered into the file.
        // Nothing is captured after this call.
        Restore();
        return ReadFile(path_);
    }

private:
    void Restore() {
        // -1 marks the work as done: the destructor calls this again after Text, and closing the
        // same number twice could hit a descriptor opened since.
        if (saved_ < 0) return;
        // Flushed while 2 still leads to the file; after dup2 the rest would go to the real
        // standard error and be missed.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_;
};

// Builds good files, damages copies of their bytes and reads each copy. The lambdas that damage
// take the bytes by value, so one good file serves several cases.
TEST(TiffFormat, RefusesDamagedFilesWithOneLineNamingThem) {
    Scratch dir;
    TiffLayout zip{"zip"};
    // 120 rows in strips of 8 make 15 strips, and the tiles of 32 below make 7 by 4 = 28, enough
    // that the offsets fill an array of their own and half of them can be moved.
    zip.Width = 200, zip.Height = 120, zip.Bits = 16, zip.RowsPerStrip = 8, zip.Compression = TiffDeflate,
    zip.Predictor = PREDICTOR_HORIZONTAL;
    TiffLayout plain{"plain"};
    plain.Width = 200, plain.Height = 120;
    TiffLayout tiles{"tiles"};
    tiles.Width = 200, tiles.Height = 120, tiles.Tile = 32, tiles.Compression = COMPRESSION_LZW;
    ASSERT_TRUE(WriteTiff(dir / "zip.tif", zip));
    ASSERT_TRUE(WriteTiff(dir / "plain.tif", plain));
    ASSERT_TRUE(WriteTiff(dir / "tiles.tif", tiles));
    // libtiff writes its directory last: the image's data comes first, from byte 8.
    const std::string zipBytes = ReadFile(dir / "zip.tif"), tileBytes = ReadFile(dir / "tiles.tif");
    // A classic little-endian file's directory entry for `tag`: where its count and its
    // value (or the offset of its values) lie.
    const auto entry = [](const std::string& bytes, std::uint16_t tag) -> std::size_t {
        const auto word = [&](std::size_t at, int n) {
            std::uint32_t v = 0;
            // Puts the bytes together from the highest down, so 2C 01 gives 0x012C = 300. The cast
            // to uint8_t keeps a byte above 127 from being sign-extended over the others.
            for (int k = n - 1; k >= 0; --k) v = v << 8 | std::uint8_t(bytes[at + std::size_t(k)]);
            return v;
        };
        // Bytes 4 to 7 of the header hold the directory's offset. A directory is a 2-byte count
        // followed by 12 bytes an entry: tag, type, count and value. With the directory at 1000,
        // entry 2 starts at 1000 + 2 + 24 = 1026.
        const std::uint32_t ifd = word(4, 4);
        for (std::uint32_t i = 0, n = word(ifd, 2); i < n; ++i) {
            const std::size_t at = ifd + 2 + 12 * i;
            if (word(at, 2) == tag) return at;
        }
        // The header lies at 0, so no entry can be there and callers can take it to mean "not
        // found".
        return 0;
    };
    // The second half of the strips or tiles said to lie past the end of the file, as if it
    // had been cut short and its directory kept.
    const auto pastTheEnd = [&](std::string bytes, std::uint16_t tag) {
        const std::size_t at = entry(bytes, tag);
        EXPECT_NE(at, 0u);
        // The array's length and place. The steps below hold only for 4-byte offsets, and more
        // than one of them: a single one would stand in the entry itself and not behind an offset.
        std::uint32_t count = 0, offsets = 0;
        for (int k = 3; k >= 0; --k) count = count << 8 | std::uint8_t(bytes[at + 4 + std::size_t(k)]);
        for (int k = 3; k >= 0; --k) offsets = offsets << 8 | std::uint8_t(bytes[at + 8 + std::size_t(k)]);
        const std::uint32_t size = std::uint32_t(bytes.size());
        // With 15 strips this moves strips 7 to 14, with 28 tiles those from 14 to 27; the first
        // half keeps its true offsets, so the file isn't wrong from its first block on.
        for (std::uint32_t i = count / 2; i < count; ++i) {
            const std::size_t value = offsets + 4 * i;
            std::uint32_t v = 0;
            for (int k = 3; k >= 0; --k) v = v << 8 | std::uint8_t(bytes[value + std::size_t(k)]);
            // Adding the whole file's size to an offset puts it at or beyond the end, wherever it
            // pointed before.
            v += size;
            for (int k = 0; k < 4; ++k) bytes[value + std::size_t(k)] = char(v >> (8 * k));
        }
        return bytes;
    };
    const auto garbled = [](std::string bytes, std::size_t from, std::size_t count) {
        // XOR with a number other than 0 changes each byte it touches, and the size check stops
        // the run at the end of the file.
        for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5A);
        return bytes;
    };
    // The image's size said to be other than it is (SHORT values, in their entries).
    const auto declaring = [&](std::string bytes, std::uint16_t width, std::uint16_t height) {
        const std::size_t w = entry(bytes, TIFFTAG_IMAGEWIDTH), h = entry(bytes, TIFFTAG_IMAGELENGTH);
        EXPECT_TRUE(w != 0 && h != 0);
        // The value starts 8 bytes into the entry, low byte first: 30000 is 0x7530 and is stored
        // as 30 75.
        bytes[w + 8] = char(width & 0xFF), bytes[w + 9] = char(width >> 8);
        bytes[h + 8] = char(height & 0xFF), bytes[h + 9] = char(height >> 8);
        return bytes;
    };
    struct Case {
        const char* Name;
        std::string Bytes;
        const char* Message;  // after "PATH: "
    };
    // Garbling starts at byte 20, 12 bytes into the pixel data. The plain file holds 200 * 120 * 3
    // = 72000 bytes of pixels and is made to declare ten times as many rows; 30000 by 30000 pixels
    // of three 16-bit samples would take 5.4 billion bytes.
    const Case cases[] = {
        {"a header alone", zipBytes.substr(0, 8), "not a readable image"},
        {"its directory cut off", zipBytes.substr(0, zipBytes.size() - 40), "not a readable image"},
        {"zip strips past the end", pastTheEnd(zipBytes, TIFFTAG_STRIPOFFSETS), "the file ends before its pixels do"},
        {"tiles past the end", pastTheEnd(tileBytes, TIFFTAG_TILEOFFSETS), "the file ends before its pixels do"},
        {"garbled zip data", garbled(zipBytes, 20, 300), "could not be read"},
        {"uncompressed pixels the file does not hold", declaring(ReadFile(dir / "plain.tif"), 200, 1200),
         "its header declares 200x1200 pixels of 3 channels"},
        {"a small file declaring 30000x30000", declaring(zipBytes, 30000, 30000),
         "its header declares 30000x30000 pixels of 3 channels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir / "damaged.tif";
        WriteFile(path, c.Bytes);
        CapturedStderr err(dir / "stderr.txt");
        // Stays empty if nothing is thrown, and the message check then fails, so a damaged file
        // read without complaint doesn't pass.
        std::string message;
        try {
            (void)ReadImage(path, Limits());  // through the registry: a file libtiff cannot open is the library's
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(err.Text(), "") << "libtiff printed";
        // Position 0 means that the message begins with the path and the expected text; what
        // follows them is left open.
        EXPECT_EQ(message.find(path + ": " + c.Message), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(TiffFormat, KeepsTheMemoryLimitBeforeAllocatingPixels) {
    Scratch dir;
    TiffLayout l{"rgb"};
    // The pixels take at least 400 * 300 * 3 = 360000 bytes. The 64 << 10 = 65536 below is less
    // than that, and 1 << 20 = 1048576 leaves room.
    l.Width = 400, l.Height = 300, l.Compression = TiffDeflate;
    ASSERT_TRUE(WriteTiff(dir / "rgb.tif", l));
    try {
        (void)TiffFormat().Open(dir / "rgb.tif", ReadLimits{64 << 10});
        // Reached only if Open didn't throw. The failure is recorded without ending the test, so
        // the larger limit is still tried.
        ADD_FAILURE() << "read past the limit";
    } catch (const std::runtime_error& e) {
        // The text names the picture's size and what reading it takes, which tells a refusal over
        // the limit from some other failure.
        EXPECT_NE(std::string(e.what()).find("rgb.tif: reading its 400x300 pixels takes"), std::string::npos) << e.what();
    }
    // The same file opens under a larger limit, so the refusal above depends on the number and not
    // on the file.
    EXPECT_TRUE(TiffFormat().Open(dir / "rgb.tif", ReadLimits{1 << 20}));
}

}  // namespace
}  // namespace Quivara::Cli::Files
