// The OpenEXR back-end against the image library's: a corpus of files made here with the
// OpenEXR library (every compression, scanlines and tiles, MIP and RIP maps, half, float
// and uint channels, windows, parts, layers, attributes of every type) decoded by both,
// which must give the same host image, layout, metadata and file facts; files written by
// both from the same renders, which must come out the same; and damaged files, which must
// fail with one line.
#include "cli/files/Formats.h"
#include "cli/files/Metadata.h"
#include "cli/files/exr/ExrFormat.h"
#include "cli/run/Stop.h"

#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticitiesAttribute.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfPreviewImageAttribute.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledOutputPart.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;
using Standin::Depth;
using Standin::HostImage;

// A scratch directory named after the process id, so test programs running side by side don't
// meet. Two Folder objects in one process would share the same directory, and the first to go
// would delete it under the other; hence one per test.
class Folder {
public:
    Folder() : path_(fs::temp_directory_path() / ("quivara-exr-test-" + std::to_string(getpid()))) {
        fs::create_directories(path_);
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do while a test is unwinding.
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Builds a path and creates nothing. It gives a string because the back-ends, the OpenEXR
    // classes and the messages compared below all work with strings.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// The whole file as raw bytes, zeros included. A file that can't be opened gives an empty string,
// not an exception.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held before, so the damage tests can reuse one path. The stream is a
// temporary, closed at the end of the statement, so a reader on the next line sees the bytes
// flushed.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// ---- The corpus ----------------------------------------------------------------------------

struct Chan {
    // The full name as it stands in the file, layer prefix included, such as "diffuse.R".
    std::string Name;
    // Half unless said otherwise, which lets the corpus write {"R"} for the common case and spell
    // out the type for the others.
    Imf::PixelType Type = Imf::HALF;
};

// Scanlines leaves the header without a tile description and picks the scanline writer classes;
// the other three become OpenEXR's level modes in HeaderOf.
enum class Tiling { Scanlines, OneLevel, Mip, Rip };

// The recipe for one file, which Write turns into bytes. The defaults make a plain half RGBA file,
// so that a corpus entry states just what sets it apart.
struct ExrFile {
    std::vector<Chan> Channels = {{"R"}, {"G"}, {"B"}, {"A"}};
    Imf::Compression Compression = Imf::ZIP_COMPRESSION;
    Tiling Tiles = Tiling::Scanlines;
    // Neither side divides the default 37x21 picture. That gives 3 x 3 tiles with the last column
    // 5 wide (37 - 32) and the last row 5 high (21 - 16), so partial tiles are exercised.
    int TileWidth = 16, TileHeight = 8;
    // Matters for MIP and RIP maps alone: below a width of 37 the next level is 18 wide rounding
    // down and 19 rounding up.
    Imf::LevelRoundingMode Rounding = Imf::ROUND_DOWN;
    // OpenEXR's boxes include both corners, so a width is max - min + 1.
    Imath::Box2i Data{Imath::V2i(0, 0), Imath::V2i(36, 20)};  // 37x21
    std::optional<Imath::Box2i> Display;  // the data window when not given
    Imf::LineOrder Order = Imf::INCREASING_Y;
    // Called last in HeaderOf, with the header otherwise filled in, so it may override what the
    // other fields set.
    std::function<void(Imf::Header&)> Attributes;
    // Above 1, Write makes a multi-part file whose further parts carry a float Z as well.
    int Parts = 1;
};

// A sample whose value says where it is, with some outside 0..1 (clipped), and alpha from
// transparent to opaque; uint channels spread over their whole range.
float SampleAt(int x, int y, int c, bool alpha) {
    // Steps through 0, 0.25, 0.5, 0.75 and 1: at x = 1, y = 1 it is 3 % 5 / 4 = 0.75.
    if (alpha) return float((x + 2 * y) % 5) / 4.0f;
    // One pixel of infinity and one of NaN in the colour channels, where the two decoders could
    // part ways in clipping. Coordinates count from the data window's corner, so these pixels are
    // present wherever the window lies.
    if (x == 1 && y == 1) return std::numeric_limits<float>::infinity();
    if (x == 2 && y == 1) return std::numeric_limits<float>::quiet_NaN();
    // The remainder runs from 0 to 100, so values go from -0.05 to about 1.06 and both ends get
    // clipped. For x = 3, y = 1, c = 0: 34 / 90 - 0.05, about 0.328.
    return float((x * 7 + y * 13 + c * 29) % 101) / 90.0f - 0.05f;
}

// Multiplication binds tighter than ^, and unsigned arithmetic wraps, so the three products mix
// into all 32 bits. A uint alpha channel takes its samples from here too, not from the alpha ramp
// of SampleAt.
std::uint32_t UintAt(int x, int y, int c) {
    return std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u ^ std::uint32_t(c) * 0x9E3779B9u;
}

// Looks at the part after the last dot, so "specular.A" counts as alpha while "AR" doesn't; a name
// with no dot is compared whole. It decides just which samples a channel gets here, not how either
// back-end classes the channel.
bool IsAlpha(const std::string& name) {
    const std::string suffix = name.substr(name.find_last_of('.') == std::string::npos ? 0 : name.find_last_of('.') + 1);
    return suffix == "A" || suffix == "Alpha" || suffix == "a" || suffix == "alpha";
}

std::size_t Bytes(Imf::PixelType t) { return t == Imf::HALF ? 2 : 4; }

// Each channel's samples over the data window, and a frame buffer over them.
struct Samples {
    // Owns the memory that Buffer's slices point into. Moving a plane into the list, or the list
    // growing, keeps the plane's own storage where it is, so earlier slices hold. This object must
    // outlive the writing, and a copy's Buffer would still point into the original.
    std::vector<std::vector<char>> Planes;
    Imf::FrameBuffer Buffer;

    // Fills one plane per channel in the channel's own type, rows packed without padding, and
    // registers it under the channel's name. OpenEXR pairs slices with the header's channels by
    // that name.
    Samples(const std::vector<Chan>& channels, const Imath::Box2i& data) {
        const int w = data.max.x - data.min.x + 1, h = data.max.y - data.min.y + 1;
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const Chan& ch = channels[c];
            const std::size_t size = Bytes(ch.Type);
            std::vector<char> plane(std::size_t(w) * std::size_t(h) * size);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    // Offsets count from the data window's corner: in a half plane 37 wide, x = 2,
                    // y = 1 is at byte (37 + 2) x 2 = 78.
                    char* p = plane.data() + (std::size_t(y) * std::size_t(w) + std::size_t(x)) * size;
                    const float v = SampleAt(x, y, int(c), IsAlpha(ch.Name));
                    if (ch.Type == Imf::HALF) {
                        // Rounded to half here, since the slice is declared as the file's own type
                        // and OpenEXR stores it without another conversion.
                        const Imath::half hv(v);
                        std::memcpy(p, &hv, 2);
                    } else if (ch.Type == Imf::FLOAT) {
                        std::memcpy(p, &v, 4);
                    } else {
                        const std::uint32_t u = UintAt(x, y, int(c));
                        std::memcpy(p, &u, 4);
                    }
                }
            }
            Planes.push_back(std::move(plane));
            // OpenEXR addresses a frame buffer by absolute pixel coordinates. Passing data.min as
            // the origin shifts the base so that, for a window starting at (-3, 5), that pixel
            // reads the plane's first sample. The pointer comes from Planes.back() because the
            // local plane has been moved from.
            Buffer.insert(ch.Name, Imf::Slice::Make(ch.Type, Planes.back().data(), data.min, w, h, size, size * std::size_t(w)));
        }
    }
};

// Turns the recipe into an OpenEXR header. Write uses it directly for a single part and as the
// pattern for each part of a multi-part file.
Imf::Header HeaderOf(const ExrFile& f) {
    Imf::Header header(f.Display.value_or(f.Data), f.Data);
    header.compression() = f.Compression;
    header.lineOrder() = f.Order;
    for (const Chan& c : f.Channels) header.channels().insert(c.Name, Imf::Channel(c.Type));
    // A tile description is what makes the header a tiled one, so scanline files must go without
    // it.
    if (f.Tiles != Tiling::Scanlines) {
        const Imf::LevelMode mode = f.Tiles == Tiling::OneLevel ? Imf::ONE_LEVEL
                                    : f.Tiles == Tiling::Mip    ? Imf::MIPMAP_LEVELS
                                                                : Imf::RIPMAP_LEVELS;
        header.setTileDescription(Imf::TileDescription(f.TileWidth, f.TileHeight, mode, f.Rounding));
    }
    // Last, so that a case's own attributes win over the settings above.
    if (f.Attributes) f.Attributes(header);
    return header;
}

// Writes all levels of a tiled file or part; the template serves both of OpenEXR's tiled writers.
// The same frame buffer feeds all levels, so a smaller level holds the top left corner of the
// picture, not a reduction of it. The frame buffer must have been set before.
template <class Part>
void WriteTiles(Part& out, Tiling tiles) {
    // RIP levels shrink in x and y independently, so both level numbers are walked: 37x21 rounding
    // down has 6 levels across and 5 down, 30 in all. OpenEXR's numLevels() throws for this mode,
    // which is why it has a branch of its own.
    if (tiles == Tiling::Rip) {
        for (int ly = 0; ly < out.numYLevels(); ++ly) {
            for (int lx = 0; lx < out.numXLevels(); ++lx) {
                out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
            }
        }
    } else {
        // One round for a single-level file; for MIP maps as many as the longer side needs, 6 for
        // 37x21 rounding down. The tile ranges include their last index, hence the - 1.
        for (int l = 0; l < out.numLevels(); ++l) out.writeTiles(0, out.numXTiles(l) - 1, 0, out.numYTiles(l) - 1, l);
    }
}

// Writes the recipe's file, replacing what was at the path. OpenEXR fills in the offset table when
// the output object is destroyed, so the file is whole once this returns and not before.
void Write(const std::string& path, const ExrFile& f) {
    Imf::Header header = HeaderOf(f);
    const Samples samples(f.Channels, f.Data);
    // A count of rows for writePixels, which starts at the first line in the file's line order by
    // itself; so one call serves increasing and decreasing order alike.
    const int h = f.Data.max.y - f.Data.min.y + 1;
    if (f.Parts > 1) {
        // Part 0 as given, the others a float Z beside it.
        std::vector<Imf::Header> headers;
        for (int p = 0; p < f.Parts; ++p) {
            // A fresh copy per part, or the Z added for one part would turn up in the shared
            // header.
            Imf::Header part = header;
            // OpenEXR demands a distinct name and a stated type for each part of a multi-part
            // file, and throws from the constructor below without them.
            part.setName(p == 0 ? "beauty" : "part" + std::to_string(p));
            part.setType(f.Tiles == Tiling::Scanlines ? Imf::SCANLINEIMAGE : Imf::TILEDIMAGE);
            if (p > 0) part.channels().insert("Z", Imf::Channel(Imf::FLOAT));
            headers.push_back(part);
        }
        // Takes all the headers at once, because they are written ahead of any pixels; the parts
        // then follow in order.
        Imf::MultiPartOutputFile out(path.c_str(), headers.data(), f.Parts);
        for (int p = 0; p < f.Parts; ++p) {
            std::vector<Chan> channels = f.Channels;
            // Has to mirror the Z put into this part's header above. Its place at the end of the
            // list also gives it a channel number of its own in SampleAt.
            if (p > 0) channels.push_back({"Z", Imf::FLOAT});
            const Samples partSamples(channels, f.Data);
            if (f.Tiles == Tiling::Scanlines) {
                Imf::OutputPart part(out, p);
                part.setFrameBuffer(partSamples.Buffer);
                part.writePixels(h);
            } else {
                Imf::TiledOutputPart part(out, p);
                part.setFrameBuffer(partSamples.Buffer);
                WriteTiles(part, f.Tiles);
            }
        }
        return;
    }
    if (f.Tiles == Tiling::Scanlines) {
        Imf::OutputFile out(path.c_str(), header);
        out.setFrameBuffer(samples.Buffer);
        out.writePixels(h);
    } else {
        Imf::TiledOutputFile out(path.c_str(), header);
        out.setFrameBuffer(samples.Buffer);
        // Goes through the same helper as the tiled parts, so single and multi-part files hold
        // their levels in the same manner.
        WriteTiles(out, f.Tiles);
    }
}

// Attributes of every type OpenEXR has, and the names the library reads under its own.
void EveryAttribute(Imf::Header& h) {
    h.insert("owner", Imf::StringAttribute("Somebody"));
    h.insert("comments", Imf::StringAttribute("a comment"));
    h.insert("capDate", Imf::StringAttribute("2024:05:06 07:08:09"));
    h.insert("utcOffset", Imf::FloatAttribute(3600));
    h.insert("expTime", Imf::FloatAttribute(0.01f));
    h.insert("aperture", Imf::FloatAttribute(2.8f));
    h.insert("xDensity", Imf::FloatAttribute(72));
    h.insert("isoSpeed", Imf::FloatAttribute(100));
    // Sixteen different numbers, so a transposed or shifted matrix can't pass for the right one;
    // the identity below would hide a transposition.
    h.insert("worldToCamera", Imf::M44fAttribute(Imath::M44f(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)));
    h.insert("cameraTransform", Imf::M44fAttribute(Imath::M44f()));
    h.insert("worldToNDC", Imf::M44fAttribute(Imath::M44f(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1)));
    h.insert("m33f", Imf::M33fAttribute(Imath::M33f(1, 2, 3, 4, 5, 6, 7, 8, 9)));
    h.insert("m44d", Imf::M44dAttribute(Imath::M44d(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1)));
    h.insert("m33d", Imf::M33dAttribute(Imath::M33d(9, 8, 7, 6, 5, 4, 3, 2, 1)));
    h.insert("v2i", Imf::V2iAttribute(Imath::V2i(1, -2)));
    h.insert("v2f", Imf::V2fAttribute(Imath::V2f(1.5f, 2.5f)));
    h.insert("v2d", Imf::V2dAttribute(Imath::V2d(1.25, 2.75)));
    h.insert("v3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
    h.insert("v3f", Imf::V3fAttribute(Imath::V3f(1, 2, 3)));
    h.insert("v3d", Imf::V3dAttribute(Imath::V3d(-1, 2, 3.5)));
    h.insert("box2i", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(1, 2), Imath::V2i(3, 4))));
    h.insert("box2f", Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(1, 2), Imath::V2f(3, 4))));
    // Reaches outside the picture on purpose, with negative corners, and so can't be mistaken for
    // the real data window.
    h.insert("originalDataWindow", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(-5, -5), Imath::V2i(50, 50))));
    h.insert("anInt", Imf::IntAttribute(-42));
    h.insert("aDouble", Imf::DoubleAttribute(3.25));
    h.insert("aString", Imf::StringAttribute("hello"));
    // Lists of several, of one and of no entries follow, for strings here and for floats below:
    // the lengths at which a list might be taken for a single value or dropped.
    h.insert("strings", Imf::StringVectorAttribute({"one", "two", "three"}));
    h.insert("multiView", Imf::StringVectorAttribute({"left", "right"}));
    h.insert("oneString", Imf::StringVectorAttribute({"only"}));
    h.insert("noStrings", Imf::StringVectorAttribute(std::vector<std::string>()));
    h.insert("floats", Imf::FloatVectorAttribute({1.0f, 2.0f, 3.0f}));
    h.insert("oneFloat", Imf::FloatVectorAttribute({4.0f}));
    h.insert("noFloats", Imf::FloatVectorAttribute(std::vector<float>()));
    // 24000/1001 is about 23.976, a rate no whole number or short decimal gives, so a conversion
    // to floating point would show. The next one has a negative numerator.
    h.insert("framesPerSecond", Imf::RationalAttribute(Imf::Rational(24000, 1001)));
    h.insert("aRational", Imf::RationalAttribute(Imf::Rational(-3, 4)));
    // The flags alternate and the eight binary groups run from 5 to 12, so a swapped bit or group
    // changes the packed value.
    h.insert("timeCode", Imf::TimeCodeAttribute(Imf::TimeCode(1, 2, 3, 4, true, false, true, false, true, false, 5, 6, 7,
                                                              8, 9, 10, 11, 12)));
    h.insert("keyCode", Imf::KeyCodeAttribute(Imf::KeyCode(1, 2, 3, 4, 5, 4, 64)));
    h.insert("chromaticities", Imf::ChromaticitiesAttribute(Imf::Chromaticities()));
    h.insert("whiteLuminance", Imf::FloatAttribute(100));
    h.insert("adoptedNeutral", Imf::V2fAttribute(Imath::V2f(0.3127f, 0.329f)));
    h.insert("renderingTransform", Imf::StringAttribute("rt"));
    h.insert("dwaCompressionLevel", Imf::FloatAttribute(60));
    h.insert("wrapmodes", Imf::StringAttribute("clamp,periodic"));
    h.insert("QuivaraRender", Imf::StringAttribute("quivara-render 1 0123456789abcdef"));
    h.insert("oiio:ColorSpace", Imf::StringAttribute("ACEScg"));
    h.insert("oiio:subimages", Imf::IntAttribute(7));  // what the reader says wins
    h.insert("Exif:FNumber", Imf::FloatAttribute(4));
    h.insert("name", Imf::StringAttribute("beauty"));
    h.insert("preview", Imf::PreviewImageAttribute(Imf::PreviewImage(2, 2)));
    // These three are in any OpenEXR header from the start, so they are set through their
    // accessors; the values differ from the defaults, so a reader that leaves them out is noticed.
    h.pixelAspectRatio() = 2.0f;
    h.screenWindowCenter() = Imath::V2f(0.5f, 0.25f);
    h.screenWindowWidth() = 1.5f;
}

// Name is what a failure prints through SCOPED_TRACE, so it should say what is special about the
// recipe.
struct Case {
    const char* Name;
    ExrFile File;
};

// Builds the list of recipes that ExrRead writes and reads one by one. Several blocks alter one
// ExrFile step by step and add it after each change, so a setting carries over to later cases
// until f is reset to ExrFile{}.
std::vector<Case> Corpus() {
    std::vector<Case> cases;
    // Takes the recipe by value: the stored case is a snapshot, unaffected by what the block does
    // to f afterwards.
    const auto add = [&](const char* name, ExrFile f) { cases.push_back({name, std::move(f)}); };
    // names[c] labels compression number c, so the list has to keep the order and the length of
    // OpenEXR's enum.
    const char* names[] = {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"};
    for (int c = 0; c < int(Imf::NUM_COMPRESSION_METHODS); ++c) {
        ExrFile f;
        f.Compression = Imf::Compression(c);
        cases.push_back({names[c], f});
    }
    // For cases that differ from the defaults in their channels and, where given, the compression.
    const auto with = [](std::vector<Chan> channels, Imf::Compression compression = Imf::ZIP_COMPRESSION) {
        ExrFile f;
        f.Channels = std::move(channels);
        f.Compression = compression;
        return f;
    };
    add("half RGB", with({{"R"}, {"G"}, {"B"}}));
    add("float RGBA piz", with({{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}}, Imf::PIZ_COMPRESSION));
    add("float RGB b44 (stored whole)", with({{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}, Imf::B44_COMPRESSION));
    add("uint RGBA", with({{"R", Imf::UINT}, {"G", Imf::UINT}, {"B", Imf::UINT}, {"A", Imf::UINT}}));
    add("uint RGB none", with({{"R", Imf::UINT}, {"G", Imf::UINT}, {"B", Imf::UINT}}, Imf::NO_COMPRESSION));
    // Two sample types in one file, so a pixel isn't made of equal-sized samples: three halves and
    // a float take 10 bytes.
    add("half colour, float alpha", with({{"R"}, {"G"}, {"B"}, {"A", Imf::FLOAT}}));
    add("uint and half", with({{"R", Imf::UINT}, {"G"}, {"B"}}));
    add("float dwab", with({{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}}, Imf::DWAB_COMPRESSION));
    add("grey Y", with({{"Y"}}));
    add("grey and alpha", with({{"Y"}, {"A"}}));
    add("alpha alone", with({{"A"}}));
    add("float grey", with({{"Y", Imf::FLOAT}}, Imf::PXR24_COMPRESSION));
    // All four channels at full resolution, unlike the half-size chroma of the file in the hand-on
    // test, so this one has to be read and not passed on.
    add("luminance and chroma at full size", with({{"Y"}, {"RY"}, {"BY"}, {"A"}}));
    // The main RGBA has company here: a depth and two layers, one of them with nothing but an
    // alpha. Picking channels by the last letter alone would mix them up.
    add("layers beside RGBA", with({{"R"}, {"G"}, {"B"}, {"A"}, {"Z", Imf::FLOAT}, {"diffuse.R"}, {"diffuse.G"},
                                     {"diffuse.B"}, {"specular.A"}}));
    add("layers alone", with({{"diffuse.R"}, {"diffuse.G"}, {"diffuse.B"}, {"diffuse.A"}, {"a.b.R"}, {"c"}}));
    add("lower-case names", with({{"r"}, {"g"}, {"b"}, {"a"}}));
    add("long names", with({{"Red"}, {"Green"}, {"Blue"}, {"Alpha"}}));
    add("coordinates", with({{"W"}, {"X"}, {"Y"}, {"Z"}}));
    add("X without Y or Z", with({{"W"}, {"X"}, {"Depth"}}));
    add("premultiplied colours and depths", with({{"AR"}, {"AG"}, {"AB"}, {"RA"}, {"Zback"}, {"Depth"}, {"Z"}}));
    add("complex", with({{"real"}, {"imag"}, {"Y"}}));
    add("unnamed colours", with({{"U"}, {"V"}, {"Q"}, {"alpha"}}));
    // Two names that could both be the alpha; the back-ends must settle on the same one.
    add("two alphas", with({{"R"}, {"G"}, {"B"}, {"Alpha"}, {"A"}}));
    {
        ExrFile f;
        // 34 x 18 pixels (30 + 3 + 1 by 22 - 5 + 1) starting left of the display's edge, so the
        // window has a negative x and is smaller than the 64x48 display.
        f.Data = Imath::Box2i(Imath::V2i(-3, 5), Imath::V2i(30, 22));
        f.Display = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 47));
        add("data window inside a larger display", f);
        // 80 x 50 pixels round a display of 40x30: here the data reaches past all four edges.
        f.Data = Imath::Box2i(Imath::V2i(-20, -10), Imath::V2i(59, 39));
        f.Display = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(39, 29));
        add("data window over the display's edges", f);
    }
    {
        ExrFile f;
        f.Tiles = Tiling::OneLevel;
        add("tiled", f);
        // f is still tiled from the case before; the compression and tile size alone change.
        f.Compression = Imf::NO_COMPRESSION;
        f.TileWidth = f.TileHeight = 64;  // larger than the picture
        add("tiled, one tile larger than the picture", f);
        f = ExrFile{};
        f.Tiles = Tiling::Mip;
        add("MIP-mapped, rounding down", f);
        f.Rounding = Imf::ROUND_UP;
        // Again 37x21, but away from the origin. Rounding up gives one level more than rounding
        // down: widths 37, 19, 10, 5, 3, 2, 1 against 37, 18, 9, 4, 2, 1.
        f.Data = Imath::Box2i(Imath::V2i(4, -3), Imath::V2i(40, 17));
        add("MIP-mapped, rounding up, data window moved", f);
        f = ExrFile{};
        f.Tiles = Tiling::Rip;
        f.Channels = {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}};
        f.Compression = Imf::PIZ_COMPRESSION;
        add("RIP-mapped float", f);
        f = ExrFile{};
        f.Tiles = Tiling::OneLevel;
        // OpenEXR allows this order in tiled files alone, so the tiling has to be set with it.
        f.Order = Imf::RANDOM_Y;
        f.Channels = {{"R", Imf::UINT}, {"G"}, {"B"}, {"A"}};
        add("tiled in random order, mixed types", f);
    }
    {
        ExrFile f;
        f.Order = Imf::DECREASING_Y;
        f.Compression = Imf::RLE_COMPRESSION;
        add("decreasing line order", f);
        f = ExrFile{};
        f.Parts = 2;
        add("two parts", f);
        // Keeps the settings of the two-part case, so f needs just the tiling and the new count to
        // become a tiled multi-part file.
        f.Tiles = Tiling::OneLevel;
        f.Parts = 3;
        add("three tiled parts", f);
    }
    {
        ExrFile f;
        f.Attributes = EveryAttribute;
        add("attributes of every type", f);
        f.Tiles = Tiling::Mip;
        // Replaces EveryAttribute rather than adding to it, while the MIP tiling set just above
        // stays for this case and the next.
        f.Attributes = [](Imf::Header& h) {
            h.insert("envmap", Imf::EnvmapAttribute(Imf::ENVMAP_LATLONG));
            h.insert("wrapmodes", Imf::StringAttribute("periodic,clamp"));
        };
        add("latitude-longitude map", f);
        // 16 x 96: a cube map in OpenEXR stacks six square faces, so the height must be six times
        // the width.
        f.Data = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(15, 95));
        f.Attributes = [](Imf::Header& h) { h.insert("envmap", Imf::EnvmapAttribute(Imf::ENVMAP_CUBE)); };
        add("cube map", f);
        f = ExrFile{};
        f.Attributes = [](Imf::Header& h) { h.insert("oiio:UnassociatedAlpha", Imf::IntAttribute(1)); };
        add("alpha said to be straight", f);
    }
    {
        // More rows than one decode takes, to go through several chunks: floats past the
        // sixteen megabytes of a chunk, in scanlines and in tiles.
        ExrFile f;
        f.Channels = {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}};
        // 1280 x 900 pixels of four floats are 18,432,000 bytes, past 16 x 1024 x 1024 =
        // 16,777,216, so one chunk can't hold them. Making the picture smaller could quietly lose
        // the case.
        f.Data = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(1279, 899));
        f.Compression = Imf::ZIPS_COMPRESSION;
        add("float rows in several chunks", f);
        f.Tiles = Tiling::OneLevel;
        // 1280 / 100 leaves a last column 80 wide, while 900 / 60 is 15 rows exactly. Tile rows of
        // 60 lines also set other places to split at than the single lines of ZIPS.
        f.TileWidth = 100;
        f.TileHeight = 60;
        f.Compression = Imf::NO_COMPRESSION;
        add("float tiles in several chunks", f);
        f = ExrFile{};
        f.Data = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(1919, 1079));
        // DWAB packs 256 lines to a block, so 1080 lines make five blocks, the last with 56 lines.
        f.Compression = Imf::DWAB_COMPRESSION;
        add("1920x1080 half RGBA dwab", f);
    }
    return cases;
}

// ---- Comparing ----------------------------------------------------------------------------

std::string Described(const FileMetadata* m) {
    // A layout may come without metadata; the text keeps a failure message readable instead of
    // following a null pointer.
    if (m == nullptr) return "(no metadata)\n";
    std::string out;
    for (const MetaValue& v : m->Values) out += Describe(v) + "\n";
    return out;
}

// Compares field by field with EXPECT, so a failure lists all the fields that differ and not just
// the first.
void ExpectSameLayout(const PixelLayout& a, const PixelLayout& b) {
    EXPECT_EQ(a.Format, b.Format);
    EXPECT_EQ(a.ColourNames, b.ColourNames);
    EXPECT_EQ(a.AlphaName, b.AlphaName);
    EXPECT_EQ(a.AssociatedAlpha, b.AssociatedAlpha);
    EXPECT_EQ(a.TextSamples, b.TextSamples);
    EXPECT_EQ(a.Type, b.Type);
    // std::tie compares the four numbers of a window at once, without needing an operator== on the
    // window's type.
    EXPECT_EQ(std::tie(a.Data.X, a.Data.Y, a.Data.Width, a.Data.Height),
              std::tie(b.Data.X, b.Data.Y, b.Data.Width, b.Data.Height));
    EXPECT_EQ(std::tie(a.Display.X, a.Display.Y, a.Display.Width, a.Display.Height),
              std::tie(b.Display.X, b.Display.Y, b.Display.Width, b.Display.Height));
    // Either both have metadata or neither has. ASSERT leaves this helper on a mismatch, which
    // keeps the dereference of b.Metadata below from meeting a null; the calling test goes on.
    ASSERT_EQ(a.Metadata != nullptr, b.Metadata != nullptr);
    if (a.Metadata) {
        // Compared as a whole, with both lists printed, since a bare false wouldn't say which
        // value is off.
        EXPECT_TRUE(*a.Metadata == *b.Metadata) << "direct:\n"
                                                << Described(a.Metadata.get()) << "library:\n"
                                                << Described(b.Metadata.get());
    }
}

void ExpectSamePixels(const HostImage& a, const HostImage& b) {
    // These must hold before the rows are touched: the loop takes its sizes from a and reads b
    // with them.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.GetDepth(), b.GetDepth());
    // The bytes that pixels fill in a row. Comparing row by row leaves out whatever the image may
    // keep between rows.
    const std::size_t bytes = std::size_t(a.Width()) * std::size_t(Standin::PixelSize(a.GetDepth()));
    // Stops after three differing rows, so an image that is wrong throughout doesn't flood the
    // log.
    int wrong = 0;
    for (std::int32_t y = 0; y < a.Height() && wrong < 3; ++y) {
        if (std::memcmp(a.Row<std::uint8_t>(y), b.Row<std::uint8_t>(y), bytes) != 0) {
            ADD_FAILURE() << "row " << y << " differs";
            ++wrong;
        }
    }
}

// 2,147,483,648, room enough for the corpus pictures. The shift is done on a 64-bit one, as an int
// would overflow.
ReadLimits Limits() { return ReadLimits{std::uint64_t{1} << 31}; }

// Both back-ends on the file at `path`: the same file facts, layout, metadata and pixels.
void ExpectReadAlike(const std::string& path) {
    // Open gives null for a file this back-end leaves to the image library. For the corpus that is
    // a failure: the comparison would otherwise test nothing.
    const auto direct = ExrFormat().Open(path, Limits());
    ASSERT_TRUE(direct) << "the OpenEXR back-end handed the file on";
    const auto library = LinkedImageLibrary().Open(path, Limits());
    const ImageFileInfo& di = direct->Info();
    const ImageFileInfo& li = library->Info();
    EXPECT_EQ(di.Images, li.Images);
    EXPECT_EQ(di.Movie, li.Movie);
    EXPECT_EQ(di.ChannelNote, li.ChannelNote);
    // The layout is compared here as Open reports it and again below as Read returns it, so a
    // change made while decoding is noticed as well.
    ExpectSameLayout(di.Layout, li.Layout);
    const LoadedImage a = direct->Read();
    const LoadedImage b = library->Read();
    ExpectSameLayout(a.Layout, b.Layout);
    // Whether samples fell outside the range. SampleAt puts values below 0 and above 1 into the
    // colour channels so that this has something to report.
    EXPECT_EQ(a.Clipped, b.Clipped);
    EXPECT_EQ(a.ChannelNote, b.ChannelNote);
    ExpectSamePixels(a.Pixels, b.Pixels);
}

TEST(ExrRead, GivesWhatTheImageLibraryGivesForEveryLayout) {
    Folder dir;
    for (const Case& c : Corpus()) {
        SCOPED_TRACE(c.Name);
        // One path for the whole corpus: each file replaces the last, so the big ones don't pile
        // up. Both readers are gone when ExpectReadAlike returns, before the next Write.
        const std::string path = dir / "corpus.exr";
        Write(path, c.File);
        ExpectReadAlike(path);
    }
}

TEST(ExrRead, HandsOnWhatItDoesNotReadAndTheLibraryRefusesAsBefore) {
    Folder dir;
    {
        // Luminance and chroma, the chroma at half size: the library refuses subsampled
        // channels, as it did.
        const std::string path = dir / "yc.exr";
        Imf::RgbaOutputFile out(path.c_str(), Imf::Header(38, 22), Imf::WRITE_YCA);
        std::vector<Imf::Rgba> pixels(38 * 22, Imf::Rgba(0.25f, 0.5f, 0.75f, 1.0f));
        // Strides in pixels, 1 across and 38 down. The block ends with the output object's
        // destruction, which completes the file before it is read below.
        out.setFrameBuffer(pixels.data(), 1, 38);
        out.writePixels(22);
    }
    {
        const std::string path = dir / "deep.exr";
        Imf::Header h(8, 4);
        h.setType(Imf::DEEPSCANLINE);
        // Deep scanlines can't use the header's default ZIP compression; ZIPS is one of the few
        // OpenEXR takes for them.
        h.compression() = Imf::ZIPS_COMPRESSION;
        h.channels().insert("Z", Imf::Channel(Imf::FLOAT));
        Imf::DeepScanLineOutputFile out(path.c_str(), h);
        // 8 x 4 = 32 pixels with no samples in them. That is why the sample pointers may be null:
        // with counts of zero OpenEXR has nothing to fetch through them. The file is still marked
        // deep, which is all the test needs.
        std::vector<unsigned> counts(32, 0);
        std::vector<float*> samples(32, nullptr);
        Imf::DeepFrameBuffer fb;
        // One 4-byte count per pixel and 8 x 4 = 32 bytes per row. The deep slice below strides
        // over pointers instead, with 4 bytes between the samples of a pixel.
        fb.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), 4, 32));
        fb.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(samples.data()), sizeof(float*),
                                      8 * sizeof(float*), 4));
        out.setFrameBuffer(fb);
        out.writePixels(4);
    }
    struct HandedOn {
        const char* File;
        const char* Refusal;
    };
    for (const HandedOn& c : {HandedOn{"yc.exr", "yc.exr: not a readable image: Subsampled channels are not supported"},
                              HandedOn{"deep.exr", "deep.exr: deep images are not supported"}}) {
        SCOPED_TRACE(c.File);
        // The first half of the promise: the back-end returns null and doesn't throw, which leaves
        // the file open to the next reader. ReadImage then has to end in the refusal listed above.
        EXPECT_EQ(ExrFormat().Open(dir / c.File, Limits()), nullptr);
        try {
            ReadImage(dir / c.File, Limits());
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Refusal), std::string::npos) << e.what();
        }
    }
}

TEST(ExrRead, ClaimsByTheMagicNumberAlone) {
    const std::uint8_t exr[] = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // One byte short of the four-byte magic number: Claims must say no and not read past the end.
    const std::uint8_t cut[] = {0x76, 0x2f, 0x31};
    EXPECT_TRUE(ExrFormat().Claims(exr));
    EXPECT_FALSE(ExrFormat().Claims(png));
    EXPECT_FALSE(ExrFormat().Claims(cut));
    for (const char* ext : {"exr", "sxr", "mxr"}) EXPECT_TRUE(ExrFormat().Writes(ext)) << ext;
    EXPECT_FALSE(ExrFormat().Writes("png"));
    const OutputFormat out = ExrFormat().Output("exr");
    EXPECT_EQ(out.Name, "openexr");
    // The format holds a note but no frames; the note is what the write tests below look up as
    // "QuivaraRender".
    EXPECT_FALSE(out.HoldsFrames);
    EXPECT_TRUE(out.HoldsNote);
}

TEST(ExrRead, RefusesPastTheMemoryLimitBeforeAllocating) {
    Folder dir;
    ExrFile f;
    f.Data = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(63, 47));
    Write(dir / "small.exr", f);
    try {
        // The limit is 16,384 bytes, while 64 x 48 pixels of four halves are 24,576 in the file's
        // own form. Open itself has to throw, from the header's sizes, without a call to Read.
        ExrFormat().Open(dir / "small.exr", ReadLimits{16 << 10});
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("small.exr: reading its 64x48 pixels takes "), std::string::npos)
            << e.what();
    }
}

// ---- Damaged files ---------------------------------------------------------------------------

// Whatever a damaged file does, the read ends in one line naming it, or reads whole.
void ExpectOneLineOrWhole(const std::string& path) {
    // Catches std::runtime_error alone: another kind of exception escapes and fails the test, and
    // a crash ends the program, so neither passes for a proper refusal.
    try {
        const auto file = ExrFormat().Open(path, Limits());
        if (!file) return;  // the image library's to judge
        const LoadedImage image = file->Read();
        // If it does read, the picture must still have the width that Open announced.
        EXPECT_EQ(image.Pixels.Width(), file->Info().Layout.Data.Width);
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        // rfind with position 0 is a starts-with check: the message must begin with the path, not
        // just mention it.
        EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(ExrDamaged, TruncatedAndCorruptedFilesFailWithOneLine) {
    Folder dir;
    const std::string path = dir / "damaged.exr";
    // Between them the recipes reach different decoding paths: mixed types in ZIP, PIZ tiles with
    // MIP levels, plain samples and DWAB.
    ExrFile scan, tiled, none;
    scan.Channels = {{"R"}, {"G"}, {"B"}, {"A", Imf::FLOAT}};
    tiled.Tiles = Tiling::Mip;
    tiled.Compression = Imf::PIZ_COMPRESSION;
    none.Compression = Imf::NO_COMPRESSION;
    ExrFile dwab;
    dwab.Compression = Imf::DWAB_COMPRESSION;
    for (const ExrFile* f : {&scan, &tiled, &none, &dwab}) {
        Write(dir / "whole.exr", *f);
        const std::string whole = ReadBytes(dir / "whole.exr");
        // Cut anywhere: in the header, the offset table, the chunks.
        for (std::size_t cut = 0; cut < whole.size(); cut += std::max<std::size_t>(1, whole.size() / 97)) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            WriteBytes(path, whole.substr(0, cut));
            ExpectOneLineOrWhole(path);
        }
        // Bytes changed past the header, as a bad disk or transfer would.
        std::mt19937 random(7);
        for (int n = 0; n < 60; ++n) {
            std::string bytes = whole;
            // Starts at byte 300 to leave the beginning of the header alone. The files have to be
            // longer than that, or the subtraction would wrap or the remainder divide by zero.
            const std::size_t at = 300 + random() % (bytes.size() - 300);
            // Flips exactly one bit, so the byte does change. In one round of three the byte after
            // it is also overwritten, or the same byte again when it is the file's last.
            bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
            if (n % 3 == 0) bytes[at + 1 < bytes.size() ? at + 1 : at] = char(random());
            SCOPED_TRACE("changed at " + std::to_string(at));
            WriteBytes(path, bytes);
            ExpectOneLineOrWhole(path);
        }
    }
}

TEST(ExrDamaged, TruncatedPixelsSayTheFileIsTruncated) {
    // Tiles: the walk of the header before the library checks the chunks of scanline files.
    Folder dir;
    ExrFile f;
    f.Tiles = Tiling::OneLevel;
    f.Compression = Imf::NO_COMPRESSION;
    Write(dir / "whole.exr", f);
    const std::string whole = ReadBytes(dir / "whole.exr");
    // The last tile is 5 x 5 pixels of four halves, 200 bytes uncompressed, so losing 100 cuts
    // into its samples. The header and offset table stay whole, which is why Open must succeed and
    // Read be the one to fail.
    WriteBytes(dir / "cut.exr", whole.substr(0, whole.size() - 100));
    const auto file = ExrFormat().Open(dir / "cut.exr", Limits());
    ASSERT_TRUE(file);
    try {
        file->Read();
        ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "cut.exr") + ": the file ends before its pixels do: it is truncated");
    }
}

TEST(ExrDamaged, AnOffsetTableLongerThanTheFileIsRefusedBeforeItIsRead) {
    Folder dir;
    ExrFile f;
    f.Tiles = Tiling::OneLevel;
    // One chunk per pixel, so the number of offsets follows directly from the window: 16 in the
    // file as written, and its width times its height once the window is patched.
    f.TileWidth = f.TileHeight = 1;
    f.Compression = Imf::NO_COMPRESSION;
    f.Data = Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, 3));
    Write(dir / "tiles.exr", f);
    // The same header, but declaring 20000x20000 pixels of one-pixel tiles: 400 million
    // offsets, 3.2 GB, in a file of a few hundred bytes.
    std::string bytes = ReadBytes(dir / "tiles.exr");
    for (const char* window : {"dataWindow", "displayWindow"}) {
        // A header attribute is its name and a zero, its type and a zero, a 4-byte size, then the
        // value. So past the name come 7 bytes (a zero, "box2i", a zero) and 4 of size: for
        // "dataWindow" the box starts 10 + 7 + 4 = 21 bytes after the match.
        const std::size_t at = bytes.find(std::string(window) + '\0' + "box2i" + '\0') + std::strlen(window) + 7 + 4;
        // Both corners are included, so 19999 means 20000 pixels a side. The box keeps its 16
        // bytes and nothing after it moves; the file's numbers are little-endian, as the copy
        // takes the machine's to be.
        const std::int32_t box[4] = {0, 0, 19999, 19999};
        std::memcpy(&bytes[at], box, 16);
    }
    WriteBytes(dir / "huge.exr", bytes);
    try {
        ExrFormat().Open(dir / "huge.exr", Limits());
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        // 20000 x 20000 = 400,000,000. The refusal has to come out of Open, by comparing that
        // count with the file, before a table of that size is allocated.
        EXPECT_NE(std::string(e.what()).find("huge.exr: its OpenEXR offset tables list 400000000 chunks, more than its"),
                  std::string::npos)
            << e.what();
    }
}

// ---- Writing ----------------------------------------------------------------------------------

// A render of `w` x `h` whose pixels say where they are, alpha from clear to opaque.
HostImage Render(std::int32_t w, std::int32_t h, Depth depth) {
    HostImage image(w, h, depth);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // A different step per column and per row, so neighbouring pixels and rows differ and
            // a shifted or swapped row shows up.
            const std::uint32_t v = std::uint32_t(x * 2311 + y * 7919);
            if (depth == Depth::Bits8) {
                // The casts keep the low 8 bits. At x = 1, y = 0, v is 2311 and the pixel is 7,
                // 32, 9 with alpha 72. Where x + y divides by 4 the alpha is 0 though the colour
                // generally isn't, which tries premultiplying by nothing.
                image.Row<Pixel8>(y)[x] = Pixel8{std::uint8_t(v), std::uint8_t(v >> 3), std::uint8_t(x * 9),
                                                 std::uint8_t((x + y) % 4 == 0 ? 0 : v >> 5)};
            } else {
                image.Row<Pixel16>(y)[x] = Pixel16{std::uint16_t(v * 13), std::uint16_t(v >> 1), std::uint16_t(x * 1031),
                                                   std::uint16_t((x + y) % 4 == 0 ? 0 : v * 7)};
            }
        }
    }
    return image;
}

// Every 8- and 16-bit sample, in a render of 256 x 256 (16-bit: row y, column x holds
// y * 256 + x in each channel but alpha, which is opaque).
HostImage EverySample(Depth depth) {
    HostImage image(256, 256, depth);
    for (std::int32_t y = 0; y < 256; ++y) {
        for (std::int32_t x = 0; x < 256; ++x) {
            if (depth == Depth::Bits8) {
                // All 256 values run along x in red and green and along y in blue.
                const auto v = std::uint8_t(x);
                image.Row<Pixel8>(y)[x] = Pixel8{v, v, std::uint8_t(y), 255};
            } else {
                // 256 x 256 pixels give the 65,536 values once each. The opaque alpha means
                // premultiplying should leave them as they are, so a rounding slip in the
                // conversion stands alone.
                const auto v = std::uint16_t(y * 256 + x);
                image.Row<Pixel16>(y)[x] = Pixel16{v, v, v, 65535};
            }
        }
    }
    return image;
}

// What a written file holds according to the image library, which reads the output of both writers
// and so gives them the same judge.
struct Written {
    OIIO::ImageSpec Spec;
    std::vector<std::uint8_t> Pixels;  // as stored, channel by channel
};

Written ReadBack(const std::string& path) {
    auto in = OIIO::ImageInput::open(path);
    // EXPECT rather than ASSERT, as googletest's fatal checks can't be used in a function that
    // returns a value; the explicit return keeps the code below off a null reader.
    EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
    if (!in) return {};
    Written w;
    w.Spec = in->spec();
    // Sized by the file's own sample types, to match the read below: TypeUnknown asks for the
    // samples unconverted. A conversion could hide that the two files store different types.
    w.Pixels.resize(w.Spec.image_bytes(true));
    EXPECT_TRUE(in->read_image(0, 0, 0, w.Spec.nchannels, OIIO::TypeUnknown, w.Pixels.data())) << in->geterror();
    return w;
}

// One line per attribute with name, type and value, in the order the library lists them, so that
// Difference can compare two files as text. The type is part of the line, so an int turned into a
// float counts as a difference.
std::string Attributes(const OIIO::ImageSpec& spec, bool withDate) {
    std::string out;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        // A file with no date of its own gets the moment of writing, and two writes may straddle a
        // second.
        if (!withDate && p.name() == "DateTime") continue;
        out += p.name().string() + " [" + p.type().c_str() + "] " + p.get_string(1000) + "\n";
    }
    return out;
}

// The lines of `a` not in `b` ("-") and of `b` not in `a` ("+").
std::string Difference(const std::string& a, const std::string& b) {
    const auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < text.size();) {
            // Without a final newline nl is npos: substr then runs to the end of the text, and the
            // next line ends the loop.
            const std::size_t nl = text.find('\n', at);
            out.push_back(text.substr(at, nl - at));
            at = nl == std::string::npos ? text.size() : nl + 1;
        }
        return out;
    };
    const std::vector<std::string> la = lines(a), lb = lines(b);
    std::string out;
    for (const std::string& l : la) {
        // Shown lines are cut at 200 characters to keep long arrays readable; the comparison
        // itself uses the whole line.
        if (std::find(lb.begin(), lb.end(), l) == lb.end()) out += "- " + l.substr(0, 200) + "\n";
    }
    for (const std::string& l : lb) {
        if (std::find(la.begin(), la.end(), l) == la.end()) out += "+ " + l.substr(0, 200) + "\n";
    }
    // The searches above ignore order and repeats, so two lists can pass them and still differ. An
    // empty result therefore means the texts match line for line.
    if (out.empty() && la != lb) out = "the same values in another order\n";
    return out;
}

// The same render written by both back-ends: the same channels, types, windows, pixels
// and attributes; and, where the date is given (not the moment of writing), the same bytes.
void ExpectWrittenAlike(const Folder& dir, const HostImage& pixels, const PixelLayout& layout,
                        const std::string& note = {}) {
    // A token nobody triggers: Write requires one, and these writes run to their end.
    const StopToken stop;
    // Fixed names, overwritten by each call. The files stay behind on purpose: several tests go on
    // to read direct.exr and look at single attributes.
    const std::string direct = dir / "direct.exr", library = dir / "library.exr";
    ExrFormat().Write(direct, pixels, layout, stop, note);
    LinkedImageLibrary().Write(library, pixels, layout, stop, note);
    const Written a = ReadBack(direct), b = ReadBack(library);
    EXPECT_EQ(a.Spec.channelnames, b.Spec.channelnames);
    EXPECT_EQ(a.Spec.format, b.Spec.format);
    EXPECT_EQ(std::tie(a.Spec.x, a.Spec.y, a.Spec.width, a.Spec.height),
              std::tie(b.Spec.x, b.Spec.y, b.Spec.width, b.Spec.height));
    EXPECT_EQ(std::tie(a.Spec.full_x, a.Spec.full_y, a.Spec.full_width, a.Spec.full_height),
              std::tie(b.Spec.full_x, b.Spec.full_y, b.Spec.full_width, b.Spec.full_height));
    // With a date in the metadata both writers store that one, so nothing depends on the clock and
    // the files can be held to the same bytes. Without it, DateTime is left out of the comparison
    // and the byte check is skipped.
    const bool dated = layout.Metadata && layout.Metadata->Find("DateTime");
    EXPECT_EQ(Difference(Attributes(a.Spec, dated), Attributes(b.Spec, dated)), "");
    // Compared inside EXPECT_TRUE so that a failure prints a sentence and not two arrays of
    // samples.
    EXPECT_TRUE(a.Pixels == b.Pixels) << "the pixels differ";
    if (dated) {
        EXPECT_TRUE(ReadBytes(direct) == ReadBytes(library)) << "the files differ";
    }
}

// A layout with no metadata, its windows left at their defaults; the tests fill in what they are
// about. An empty alpha name stands for no alpha channel.
PixelLayout LayoutOf(std::vector<std::string> colours, std::string alpha, SampleType type, std::string format = "png") {
    PixelLayout l;
    l.Format = std::move(format);
    l.ColourNames = std::move(colours);
    l.AlphaName = std::move(alpha);
    l.Type = type;
    return l;
}

TEST(ExrWrite, WritesWhatTheImageLibraryWritesForEveryLayout) {
    Folder dir;
    const auto dated = std::make_shared<FileMetadata>();
    // Gives the layouts below a fixed date, which turns on the byte-for-byte check in
    // ExpectWrittenAlike.
    dated->SetString("DateTime", "2024:01:02 03:04:05");
    struct Layout {
        const char* Name;
        std::vector<std::string> Colours;
        const char* Alpha;
    };
    const Layout layouts[] = {{"grey", {"Y"}, ""}, {"grey and alpha", {"Y"}, "A"}, {"RGB", {"R", "G", "B"}, ""},
                              {"RGBA", {"R", "G", "B"}, "A"}};
    for (const Depth depth : {Depth::Bits8, Depth::Bits16}) {
        // The host depth and the input's sample type vary independently: 2 x 4 x 4 layouts, 32
        // pairs of files, including ones where a deeper type meets an 8-bit host.
        for (const SampleType type : {SampleType::UInt8, SampleType::UInt16, SampleType::Half, SampleType::Float}) {
            for (const Layout& l : layouts) {
                SCOPED_TRACE(std::string(l.Name) + (depth == Depth::Bits8 ? ", 8-bit host" : ", 16-bit host") +
                             ", type " + std::to_string(int(type)));
                PixelLayout layout = LayoutOf(l.Colours, l.Alpha, type, type == SampleType::Half ? "openexr" : "tiff");
                layout.Metadata = dated;
                ExpectWrittenAlike(dir, Render(23, 17, depth), layout);
            }
        }
        // Every sample value, straight and premultiplied, to halves.
        for (const char* alpha : {"", "A"}) {
            SCOPED_TRACE(std::string("every sample, ") + (*alpha ? "premultiplied" : "straight"));
            // The sample type first matches the host depth; the same picture is then written again
            // with the layout's type changed to half.
            PixelLayout layout = LayoutOf({"R", "G", "B"}, alpha, depth == Depth::Bits8 ? SampleType::UInt8 : SampleType::UInt16);
            layout.Metadata = dated;
            ExpectWrittenAlike(dir, EverySample(depth), layout);
            layout.Type = SampleType::Half;
            ExpectWrittenAlike(dir, EverySample(depth), layout);
        }
    }
}

TEST(ExrWrite, KeepsTheWindowsOfAnInputOfTheSameSizeOnly) {
    Folder dir;
    PixelLayout layout = LayoutOf({"R", "G", "B"}, "A", SampleType::Half, "openexr");
    // Origin and size here, not two corners as in Imath's boxes. The 23x17 is the size of the
    // first render, so its windows are kept.
    layout.Data = {-3, 5, 23, 17};
    layout.Display = {0, 0, 64, 48};
    ExpectWrittenAlike(dir, Render(23, 17, Depth::Bits16), layout);
    // One column wider than the layout's data window, so neither window applies: the output starts
    // at 0 and its full width is its own 24.
    ExpectWrittenAlike(dir, Render(24, 17, Depth::Bits16), layout);
    const Written w = ReadBack(dir / "direct.exr");
    EXPECT_EQ(w.Spec.x, 0);
    EXPECT_EQ(w.Spec.full_width, 24);
}

// The metadata of a file read by the image library (its names and types), as an output
// of `format` gets it.
std::shared_ptr<const FileMetadata> MetadataOf(const std::string& path) {
    // The metadata is held by a shared pointer, so it outlives the opened file, which closes when
    // this returns.
    const auto file = LinkedImageLibrary().Open(path, Limits());
    return file->Info().Layout.Metadata;
}

TEST(ExrWrite, KeepsTheMetadataTodaysBuildKeeps) {
    Folder dir;
    const StopToken stop;
    const HostImage render = Render(23, 17, Depth::Bits16);
    {
        // An OpenEXR with every attribute, read by this back-end, written back with a note.
        ExrFile f;
        f.Attributes = EveryAttribute;
        f.Compression = Imf::DWAA_COMPRESSION;
        // 2 to 24 and 3 to 19, both ends included, is 23 x 17: the size of the render, so the
        // moved window applies to the output as well.
        f.Data = Imath::Box2i(Imath::V2i(2, 3), Imath::V2i(24, 19));
        Write(dir / "every.exr", f);
        SCOPED_TRACE("OpenEXR in");
        // Takes a copy of the layout, since the opened file is a temporary gone at the end of the
        // statement. No pixels are read; the render stands in for them.
        const PixelLayout layout = ExrFormat().Open(dir / "every.exr", Limits())->Info().Layout;
        ExpectWrittenAlike(dir, render, layout, "quivara-render 1 fedcba9876543210");
        const Written w = ReadBack(dir / "direct.exr");
        // EveryAttribute had put another note under this name into the input. The new one has to
        // replace it, not lose to it.
        EXPECT_EQ(w.Spec.get_string_attribute("QuivaraRender"), "quivara-render 1 fedcba9876543210");
        EXPECT_EQ(w.Spec.get_string_attribute("compression"), "dwaa");
    }
    // Compression names as the metadata carries them, the last two with a number after a colon,
    // which both writers have to split off in the same way.
    for (const char* compression : {"none", "rle", "zips", "piz", "pxr24", "b44", "b44a", "dwab", "zip:9", "dwaa:200"}) {
        SCOPED_TRACE(compression);
        PixelLayout layout = LayoutOf({"R", "G", "B"}, "A", SampleType::Half, "openexr");
        auto m = std::make_shared<FileMetadata>();
        m->SetString("compression", compression);
        m->SetString("DateTime", "2024:01:02 03:04:05");
        layout.Metadata = m;
        ExpectWrittenAlike(dir, render, layout);
    }
    {
        // A photograph's Exif values, resolution and colour profile, by way of a JPEG.
        OIIO::ImageSpec spec(23, 17, 3, OIIO::TypeDesc::UINT8);
        spec.attribute("Make", "Maker");
        spec.attribute("Model", "Camera");
        spec.attribute("ImageDescription", "a photograph");
        spec.attribute("Artist", "Somebody");
        spec.attribute("Copyright", "Somebody 2024");
        spec.attribute("DateTime", "2024:01:02 03:04:05");
        spec.attribute("Orientation", 6);
        spec.attribute("XResolution", 300.0f);
        spec.attribute("YResolution", 150.0f);
        spec.attribute("ResolutionUnit", "cm");
        spec.attribute("Exif:FNumber", 2.8f);
        spec.attribute("Exif:ExposureTime", 0.004f);
        spec.attribute("Exif:ISOSpeedRatings", 200);
        spec.attribute("Exif:DateTimeOriginal", "2024:01:02 03:04:05");
        const float gps[3] = {51, 28, 38.5f};
        spec.attribute("GPS:Latitude", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 3), gps);
        spec.attribute("GPS:LatitudeRef", "N");
        const std::vector<std::uint8_t> icc(128, 7);
        spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
        auto out = OIIO::ImageOutput::create(dir / "photo.jpg");
        const std::vector<std::uint8_t> pixels(23 * 17 * 3, 100);
        ASSERT_TRUE(out->open(dir / "photo.jpg", spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) &&
                    out->close());
        PixelLayout layout = LayoutOf({"R", "G", "B"}, "", SampleType::UInt8, "jpeg");
        // A copy that can be changed, because MetadataOf hands out a const record and the Exif
        // block still has to be added.
        auto m = std::make_shared<FileMetadata>(*MetadataOf(dir / "photo.jpg"));
        // The direct JPEG reader keeps the Exif block whole as well: bytes OpenEXR has no
        // type for, left out.
        const std::uint8_t block[] = {'M', 'M', 0, 42, 0, 0, 0, 8};
        m->SetBlob(std::string(ExifBlockName), block);
        layout.Metadata = m;
        SCOPED_TRACE("JPEG in");
        ExpectWrittenAlike(dir, Render(23, 17, Depth::Bits8), layout);
        const Written w = ReadBack(dir / "direct.exr");
        EXPECT_EQ(w.Spec.get_string_attribute("Exif:DateTimeOriginal"), "2024:01:02 03:04:05");
        // The profile went into the JPEG above and must not come out in the OpenEXR, while the
        // Exif date must.
        EXPECT_EQ(w.Spec.find_attribute("ICCProfile"), nullptr);
    }
    {
        // A 16-bit TIFF's settings are not an OpenEXR's; a test card says who made it.
        OIIO::ImageSpec spec(23, 17, 4, OIIO::TypeDesc::UINT16);
        spec.attribute("compression", "lzw");
        spec.attribute("tiff:RowsPerStrip", 4);
        spec.attribute("Software", "a program");
        spec.attribute("PixelAspectRatio", 1.5f);
        spec.attribute("XResolution", 72.0f);
        spec.attribute("YResolution", 72.0f);
        auto out = OIIO::ImageOutput::create(dir / "in.tif");
        const std::vector<std::uint16_t> pixels(23 * 17 * 4, 30000);
        ASSERT_TRUE(out->open(dir / "in.tif", spec) && out->write_image(OIIO::TypeDesc::UINT16, pixels.data()) &&
                    out->close());
        PixelLayout layout = LayoutOf({"R", "G", "B"}, "A", SampleType::UInt16, "tiff");
        layout.Metadata = MetadataOf(dir / "in.tif");
        SCOPED_TRACE("TIFF in");
        ExpectWrittenAlike(dir, render, layout, "quivara-render 1 0000000000000000");
        SCOPED_TRACE("test card");
        // No format and no metadata, hence no date: this pair is compared by pixels and
        // attributes, not by bytes.
        ExpectWrittenAlike(dir, render, LayoutOf({"R", "G", "B"}, "", SampleType::UInt16, ""));
    }
}

// Values of every shape the file side's record holds, and the names the library's writer
// treats apart, through both writers.
TEST(ExrWrite, WritesEveryKindOfValueAsTheImageLibraryDoes) {
    Folder dir;
    using B = ValueType::Base;
    using M = ValueType::Meaning;
    auto m = std::make_shared<FileMetadata>();
    // Makes one value of the given shape and fills it with numbers that tell the positions apart,
    // then stores it under its name. The names below are built from base, aggregate and count, so
    // a difference in the output says which shape it came from.
    const auto add = [&](std::string name, B base, std::uint8_t aggregate, M meaning, std::int32_t count, bool array) {
        MetaValue v;
        v.Name = std::move(name);
        v.Type = ValueType{base, aggregate, meaning, count, array};
        if (base == B::String) {
            for (std::int32_t i = 0; i < count; ++i) v.Strings.push_back(fmt::format("s{}", i));
        } else {
            v.Bytes.resize(v.Type.ElementBytes() * std::size_t(count));
            // The bytes of a single number. For a float aggregate of 3 and a count of 2 that is 24
            // bytes in all, 4 a number, so the loop writes six numbers, 1.5 to 6.5.
            const std::size_t size = v.Type.ElementBytes() / aggregate;
            for (std::size_t i = 0; i < v.Bytes.size() / size; ++i) {
                // The half left over makes a value forced to an integer show up.
                const double x = double(i) + 1.5;
                switch (base) {
                case B::Float: {
                    const float f = float(x);
                    std::memcpy(&v.Bytes[i * 4], &f, 4);
                    break;
                }
                case B::Double: std::memcpy(&v.Bytes[i * 8], &x, 8); break;
                case B::Half: {
                    const Imath::half h(static_cast<float>(x));
                    std::memcpy(&v.Bytes[i * 2], &h, 2);
                    break;
                }
                case B::Int32:
                case B::UInt32: {
                    // Runs -1, 2, 5 and so on. Stored in the unsigned type, the first has the bits
                    // of 4294967295, so the sign handling is tried as well.
                    const std::int32_t n = std::int32_t(i) * 3 - 1;
                    std::memcpy(&v.Bytes[i * 4], &n, 4);
                    break;
                }
                default:
                    // For the remaining types the bytes are simply numbered, so swapped or dropped
                    // bytes change the value.
                    for (std::size_t k = 0; k < size; ++k) v.Bytes[i * size + k] = std::uint8_t(i + k + 1);
                }
            }
        }
        m->Set(std::move(v));
    };
    for (const B base : {B::Float, B::Double, B::Int32, B::UInt32}) {
        const std::string b = std::to_string(int(base));
        // A single number, vectors of 2 to 4, and the 9 and 16 numbers of 3x3 and 4x4 matrices.
        // The counts below include these same sizes as plain arrays, which a writer could mistake
        // for a vector or matrix.
        for (const int aggregate : {1, 2, 3, 4, 9, 16}) {
            add("scalar" + b + "x" + std::to_string(aggregate), base, std::uint8_t(aggregate), M::None, 1, false);
            for (const int n : {1, 2, 3, 4, 7, 8, 9, 16}) {
                add("array" + b + "x" + std::to_string(aggregate) + "n" + std::to_string(n), base,
                    std::uint8_t(aggregate), M::None, n, true);
            }
        }
        add("rational" + b, base, 2, M::Rational, 1, false);
        add("timecode" + b, base, 1, M::TimeCode, 2, true);
        add("vector" + b, base, 3, M::Vector, 1, false);
        add("colour" + b, base, 3, M::Colour, 1, false);
        add("box" + b, base, 2, M::Box, 2, true);
        // A count of 2 without the array flag, a shape at odds with itself; both writers must
        // treat it alike.
        add("twoValues" + b, base, 1, M::None, 2, false);
    }
    {
        MetaValue key{"keycode", ValueType{B::Int32, 1, M::KeyCode, 7, true}, {}, {}};
        const std::int32_t code[7] = {1, 2, 3, 4, 5, 4, 64};
        key.Bytes.resize(sizeof code);
        std::memcpy(key.Bytes.data(), code, sizeof code);
        m->Set(key);
    }
    for (const B base : {B::UInt8, B::Int8, B::UInt16, B::Int16, B::Half, B::UInt64, B::Int64}) {
        add("small" + std::to_string(int(base)), base, 1, M::None, 1, false);
        add("smallArray" + std::to_string(int(base)), base, 1, M::None, 4, true);
    }
    add("text", B::String, 1, M::None, 1, false);
    add("texts", B::String, 1, M::None, 3, true);
    add("oneText", B::String, 1, M::None, 1, true);
    add("twoTexts", B::String, 1, M::None, 2, false);
    add("chromaticities", B::Float, 1, M::None, 8, true);
    // The names the library's writer renames, leaves out or takes as settings.
    m->SetString("ImageDescription", "described");
    m->SetString("Copyright", "owned");
    // Besides being one of the special names, the date switches on the byte-for-byte comparison
    // for this whole record.
    m->SetString("DateTime", "2024:01:02 03:04:05");
    // An integer where OpenEXR's own header field is a float, so the writers have to agree on
    // converting or skipping it.
    m->SetInt("PixelAspectRatio", 2);
    m->SetFloat("ExposureTime", 0.5f);
    m->SetInt("FNumber", 8);
    add("worldtocamera", B::Float, 16, M::None, 1, false);
    add("worldtoscreen", B::Float, 16, M::None, 1, false);
    add("worldtoNDC", B::Float, 16, M::None, 1, false);
    m->SetFloat("openexr:dwaCompressionLevel", 80);
    add("smpte:TimeCode", B::UInt32, 1, M::TimeCode, 2, true);
    m->SetInt("openexr:roundingmode", 1);
    m->SetString("wrapmodes", "black,black");
    m->SetString("oiio:ColorSpace", "sRGB");
    m->SetString("oiio:AverageColor", "0.5,0.5,0.5");
    m->SetString("oiio:SHA-1", "abc");
    m->SetString("oiio:subimagename", "sub");
    m->SetInt("tiff:RowsPerStrip", 3);
    m->SetInt("PNG:x", 3);
    m->SetInt("exr:kept", 3);
    m->SetInt("openexr:chunkCount", 3);
    m->SetString("planarconfig", "contig");
    // OpenEXR reserves this name for the channel list, so a string under it must not reach the
    // header as it is.
    m->SetString("channels", "not a channel list");
    m->SetString("openexr:lineOrder", "increasingY");
    m->SetString("Compression", "PIZ");
    m->SetFloat("XResolution", 300);
    m->SetFloat("YResolution", 600);
    m->SetString("ResolutionUnit", "in");
    m->SetString("", "nameless");
    PixelLayout layout = LayoutOf({"R", "G", "B"}, "A", SampleType::Half, "openexr");
    layout.Metadata = m;
    ExpectWrittenAlike(dir, Render(9, 7, Depth::Bits16), layout);
}

// Whether every chunk of the file is where its offset table says, read without the
// library rebuilding a broken table.
bool OffsetsHold(const std::string& path) {
    try {
        // The last argument turns off OpenEXR's rebuilding of a broken offset table, which is on
        // by default and would mend the very fault this looks for.
        Imf::MultiPartInputFile file(path.c_str(), 0, false);
        Imf::InputPart part(file, 0);
        const Imath::Box2i data = part.header().dataWindow();
        std::vector<Imath::half> row(std::size_t(data.max.x - data.min.x + 1));
        const std::int64_t width = std::int64_t(row.size());
        for (int y = data.min.y; y <= data.max.y; ++y) {
            // A new frame buffer per line, with its origin at that line, so one row of storage
            // serves the whole picture. Red alone is enough: to deliver it OpenEXR has to find the
            // line's chunk by its offset. Samples stored as floats are converted to half.
            Imf::FrameBuffer fb;
            fb.insert("R", Imf::Slice::Make(Imf::HALF, row.data(), Imath::V2i(data.min.x, y), width, std::int64_t{1},
                                            std::size_t{2}, std::size_t{0}));
            part.setFrameBuffer(fb);
            part.readPixels(y);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Where the library's writer breaks: on an environment map it corrupts its own memory (its
// files get an offset table of zeros, and at times the process ends, "free(): invalid
// pointer"), and on a bottom-up file of more rows than one chunk of its writer it reads
// past its rows and crashes. These are written whole: the library's attributes (the map's
// envmap beside its textureformat), the offset table, and the render's pixels.
TEST(ExrWrite, WritesEnvironmentMapsAndBottomUpFilesWhole) {
    Folder dir;
    const StopToken stop;
    // One metadata entry that changes how the file is laid out, with the picture size that brings
    // it out. Where LibraryWritesIt is false the library's writer isn't called, and the file is
    // held against a plain one by the same back-end.
    struct Kept {
        const char* Name;
        const char* Value;
        std::int32_t Width, Height;
        bool LibraryWritesIt;
    };
    const Kept cases[] = {{"textureformat", "LatLong Environment", 23, 17, false},
                          {"textureformat", "CubeFace Environment", 16, 96, false},
                          {"openexr:lineOrder", "decreasingY", 23, 17, true},
                          {"openexr:lineOrder", "decreasingY", 2200, 1100, false}};  // two chunks of floats
    for (const Kept& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Value + " " + std::to_string(c.Height));
        auto m = std::make_shared<FileMetadata>();
        m->SetString("DateTime", "2024:01:02 03:04:05");
        PixelLayout plain = LayoutOf({"R", "G", "B"}, "A", SampleType::Float, "openexr");
        plain.Metadata = m;
        PixelLayout layout = plain;
        // A copy of the record, since plain shares the original; setting the entry there would
        // change both files.
        auto with = std::make_shared<FileMetadata>(*m);
        with->SetString(c.Name, c.Value);
        layout.Metadata = with;
        const HostImage render = Render(c.Width, c.Height, Depth::Bits16);
        if (c.LibraryWritesIt) {
            ExpectWrittenAlike(dir, render, layout);
            EXPECT_TRUE(OffsetsHold(dir / "direct.exr"));
            continue;
        }
        ExrFormat().Write(dir / "direct.exr", render, layout, stop, "");
        // The reference: same render, date and layout, without the entry. Its pixels must match,
        // and its attributes may differ by what the entry brings and nothing else.
        ExrFormat().Write(dir / "plain.exr", render, plain, stop, "");
        EXPECT_TRUE(OffsetsHold(dir / "direct.exr"));
        const Written a = ReadBack(dir / "direct.exr"), b = ReadBack(dir / "plain.exr");
        EXPECT_TRUE(a.Pixels == b.Pixels);
        // The header is copied out while the temporary input file still exists, so it can be used
        // afterwards.
        const Imf::Header header = Imf::MultiPartInputFile((dir / "direct.exr").c_str()).header(0);
        if (std::string(c.Name) == "textureformat") {
            // Lines with "-" are in the first file alone. Asking for exactly these rules out a
            // lost attribute as well as an extra one; the up direction belongs to the
            // latitude-longitude map and not to the cube.
            EXPECT_EQ(Difference(Attributes(a.Spec, true), Attributes(b.Spec, true)),
                      fmt::format("- textureformat [string] {}\n", c.Value) +
                          (c.Value[0] == 'L' ? "- oiio:updirection [string] y\n" : "") +
                          "- oiio:sampleborder [int] 1\n");
            EXPECT_EQ(header.typedAttribute<Imf::EnvmapAttribute>("envmap").value(),
                      c.Value[0] == 'L' ? Imf::ENVMAP_LATLONG : Imf::ENVMAP_CUBE);
        } else {
            EXPECT_EQ(header.lineOrder(), Imf::DECREASING_Y);
        }
    }
}

TEST(ExrWrite, LeavesOutAKeyCodeOpenExrCannotHoldWhereTheLibraryWroteAnUnreadableFile) {
    Folder dir;
    auto m = std::make_shared<FileMetadata>();
    MetaValue key{"smpte:KeyCode", ValueType{ValueType::Base::Int32, 1, ValueType::Meaning::KeyCode, 7, true}, {}, {}};
    const std::int32_t code[7] = {1, 2, 3, 4, 5, 0, 0};  // no perforations: none OpenEXR takes
    key.Bytes.resize(sizeof code);
    std::memcpy(key.Bytes.data(), code, sizeof code);
    m->Set(key);
    PixelLayout layout = LayoutOf({"R", "G", "B"}, "", SampleType::Half, "dpx");
    layout.Metadata = m;
    const StopToken stop;
    // The OpenEXR back-end alone writes here, as the library's file would offer nothing to compare
    // with.
    ExrFormat().Write(dir / "key.exr", Render(5, 3, Depth::Bits16), layout, stop, "");
    const Written w = ReadBack(dir / "key.exr");
    EXPECT_EQ(w.Spec.width, 5);
    EXPECT_EQ(w.Spec.find_attribute("smpte:KeyCode"), nullptr);
}

TEST(ExrWrite, AFailedWriteLeavesNothingBehind) {
    Folder dir;
    const StopToken stop;
    PixelLayout layout = LayoutOf({"R", "G", "B"}, "A", SampleType::Half, "openexr");
    // The size of the render, so the windows are taken over and the empty display below reaches
    // OpenEXR. With another size the layout's windows wouldn't be used and the write could
    // succeed.
    layout.Data = {0, 0, 5, 3};
    layout.Display = {0, 0, 0, 0};  // an empty display window, which OpenEXR refuses
    try {
        ExrFormat().Write(dir / "bad.exr", Render(5, 3, Depth::Bits16), layout, stop, "");
        ADD_FAILURE() << "written";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind((dir / "bad.exr") + ": could not be written: ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir / "bad.exr"));
    // Counts the entries of the scratch directory, which started empty for this test: a leftover
    // under another name would fail here too, not just bad.exr itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(dir / "bad.exr").parent_path()), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace Quivara::Cli::Files
