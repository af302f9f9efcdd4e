#include "TiffFormat.h"

#include "cli/files/Formats.h"
#include "cli/files/FormatNames.h"
#include "cli/files/Exif.h"
#include "cli/files/InputChecks.h"
#include "cli/files/Iptc.h"
#include "cli/files/Metadata.h"
#include "cli/files/Note.h"
#include "cli/files/OutputFile.h"
#include "cli/files/Samples.h"
#include "cli/files/Xmp.h"
#include "cli/run/FatalSignals.h"

#include <Imath/half.h>
#include <fmt/format.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

// ---- libtiff's messages and I/O -------------------------------------------------------------

// The first error libtiff reports on one file, kept for the file's one line. Filled from C
// frames, so it allocates nothing and cannot throw. Warnings go nowhere: the tool never
// showed them.
struct TiffMessages {
    char First[256] = {};
};

int KeepFirstError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->First[0] == '\0') {
        std::vsnprintf(messages->First, sizeof messages->First, format, args);
        if (messages->First[0] == '\0' && module != nullptr) std::snprintf(messages->First, sizeof messages->First, "%s", module);
    }
    return 1;  // handled: nothing printed
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's options for one file: the handlers above, and no single allocation past `limit`
// (0: none), so that a header declaring gigabytes of strip tables is refused by libtiff
// before it allocates them.
struct TiffOptions {
    explicit TiffOptions(TiffMessages& messages, std::uint64_t limit) : Options(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(Options, KeepFirstError, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(Options, DropWarning, nullptr);
        if (limit > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(Options, tmsize_t(std::min<std::uint64_t>(limit, INT64_MAX)));
    }
    ~TiffOptions() { TIFFOpenOptionsFree(Options); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
    TIFFOpenOptions* Options;
};

// The file read with pread at libtiff's position; any read that asked for bytes past the
// end is noted. Not mapped: libtiff then checks every strip against the file's size itself.
struct ReadSource {
    int Fd = -1;
    std::uint64_t Size = 0;
    std::uint64_t Position = 0;
    bool PastEnd = false;
};

tmsize_t SourceRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<ReadSource*>(handle);
    if (size <= 0) return 0;
    std::size_t got = 0;
    const std::size_t want = std::size_t(size);
    while (got < want) {
        const ssize_t n = pread(s->Fd, static_cast<char*>(buffer) + got, want - got, off_t(s->Position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    s->Position += got;
    if (got < want) s->PastEnd = true;
    return tmsize_t(got);
}

tmsize_t SourceWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t SourceSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<ReadSource*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? s->Position : whence == SEEK_END ? s->Size : 0;
    s->Position = base + offset;
    return s->Position;
}

int NoClose(thandle_t) { return 0; }
toff_t SourceSize(thandle_t handle) { return static_cast<ReadSource*>(handle)->Size; }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// The output file as libtiff writes it, reading back the directories it patches.
struct WriteSink {
    OutputFile* File;
    std::uint64_t Size = 0;
};

tmsize_t SinkWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<WriteSink*>(handle);
    if (size < 0 || !s->File->Write(buffer, std::size_t(size))) return -1;
    s->Size = std::max(s->Size, s->File->Position());
    return size;
}

tmsize_t SinkRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* s = static_cast<WriteSink*>(handle);
    return size <= 0 ? 0 : tmsize_t(s->File->Read(buffer, std::size_t(size)));
}

toff_t SinkSeek(thandle_t handle, toff_t offset, int whence) {
    auto* s = static_cast<WriteSink*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? s->File->Position() : whence == SEEK_END ? s->Size : 0;
    if (!s->File->Seek(base + offset)) return toff_t(-1);
    return s->File->Position();
}

toff_t SinkSize(thandle_t handle) { return static_cast<WriteSink*>(handle)->Size; }

// ---- What the image library reads -----------------------------------------------------------

// The tags a directory may hold, besides those that shape its pixels, for this back-end to
// read it: those the library reads and this reader reads as it does, and those the library
// ignores (ImageMagick's white point and primaries). Any other tag (XMP, IPTC, image resources,
// GPS, the texture tags, a full size) may mean a value the library gives.
constexpr std::uint32_t ReadTags[] = {
    TIFFTAG_DOCUMENTNAME, TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE, TIFFTAG_MODEL, TIFFTAG_PAGENAME,
    TIFFTAG_SOFTWARE,     TIFFTAG_DATETIME,         TIFFTAG_ARTIST, TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT,
    TIFFTAG_ICCPROFILE,   TIFFTAG_EXIFIFD,          TIFFTAG_WHITEPOINT, TIFFTAG_PRIMARYCHROMATICITIES,
};

// The string tags the library reads, in its order, by its names (Orientation and the
// resolution come between the first two).
struct StringTag {
    std::uint32_t Tag;
    const char* Name;
};
constexpr StringTag TextTags[] = {
    {TIFFTAG_MAKE, "Make"},
    {TIFFTAG_MODEL, "Model"},
    {TIFFTAG_SOFTWARE, "Software"},
    {TIFFTAG_ARTIST, "Artist"},
    {TIFFTAG_COPYRIGHT, "Copyright"},
    {TIFFTAG_DATETIME, "DateTime"},
    {TIFFTAG_DOCUMENTNAME, "DocumentName"},
    {TIFFTAG_PAGENAME, "tiff:PageName"},
    {TIFFTAG_HOSTCOMPUTER, "HostComputer"},
};

const char* CompressionName(std::uint16_t compression) {
    switch (compression) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_LZW: return "lzw";
    case TiffDeflate:
    case COMPRESSION_DEFLATE: return "zip";
    case COMPRESSION_PACKBITS: return "packbits";
    case COMPRESSION_JPEG: return "jpeg";
    default: return nullptr;
    }
}

// The Exif values read and written, by the library's names, in the order it lists them
// (the tags' order, but for SensitivityType): its names for the tags of an Exif
// directory, and the tag's type there. Other Exif tags (arrays, the versions,
// GPS) send the file to the library.
enum class ExifKind : std::uint8_t { Text, Short, Long, Rational };
struct ExifTag {
    std::uint32_t Tag;
    const char* Name;
    ExifKind Kind;
};
constexpr ExifTag ExifTags[] = {
    {EXIFTAG_EXPOSURETIME, "ExposureTime", ExifKind::Rational},
    {EXIFTAG_FNUMBER, "FNumber", ExifKind::Rational},
    {EXIFTAG_EXPOSUREPROGRAM, "Exif:ExposureProgram", ExifKind::Short},
    {EXIFTAG_DATETIMEORIGINAL, "Exif:DateTimeOriginal", ExifKind::Text},
    {EXIFTAG_DATETIMEDIGITIZED, "Exif:DateTimeDigitized", ExifKind::Text},
    {EXIFTAG_SHUTTERSPEEDVALUE, "Exif:ShutterSpeedValue", ExifKind::Rational},
    {EXIFTAG_APERTUREVALUE, "Exif:ApertureValue", ExifKind::Rational},
    {EXIFTAG_BRIGHTNESSVALUE, "Exif:BrightnessValue", ExifKind::Rational},
    {EXIFTAG_EXPOSUREBIASVALUE, "Exif:ExposureBiasValue", ExifKind::Rational},
    {EXIFTAG_MAXAPERTUREVALUE, "Exif:MaxApertureValue", ExifKind::Rational},
    {EXIFTAG_SUBJECTDISTANCE, "Exif:SubjectDistance", ExifKind::Rational},
    {EXIFTAG_METERINGMODE, "Exif:MeteringMode", ExifKind::Short},
    {EXIFTAG_LIGHTSOURCE, "Exif:LightSource", ExifKind::Short},
    {EXIFTAG_FLASH, "Exif:Flash", ExifKind::Short},
    {EXIFTAG_FOCALLENGTH, "Exif:FocalLength", ExifKind::Rational},
    {EXIFTAG_SUBSECTIME, "Exif:SubsecTime", ExifKind::Text},
    {EXIFTAG_SUBSECTIMEORIGINAL, "Exif:SubsecTimeOriginal", ExifKind::Text},
    {EXIFTAG_SUBSECTIMEDIGITIZED, "Exif:SubsecTimeDigitized", ExifKind::Text},
    {EXIFTAG_COLORSPACE, "Exif:ColorSpace", ExifKind::Short},
    {EXIFTAG_PIXELXDIMENSION, "Exif:PixelXDimension", ExifKind::Long},
    {EXIFTAG_PIXELYDIMENSION, "Exif:PixelYDimension", ExifKind::Long},
    {EXIFTAG_FOCALPLANEXRESOLUTION, "Exif:FocalPlaneXResolution", ExifKind::Rational},
    {EXIFTAG_FOCALPLANEYRESOLUTION, "Exif:FocalPlaneYResolution", ExifKind::Rational},
    {EXIFTAG_FOCALPLANERESOLUTIONUNIT, "Exif:FocalPlaneResolutionUnit", ExifKind::Short},
    {EXIFTAG_SENSINGMETHOD, "Exif:SensingMethod", ExifKind::Short},
    {EXIFTAG_CUSTOMRENDERED, "Exif:CustomRendered", ExifKind::Short},
    {EXIFTAG_EXPOSUREMODE, "Exif:ExposureMode", ExifKind::Short},
    {EXIFTAG_WHITEBALANCE, "Exif:WhiteBalance", ExifKind::Short},
    {EXIFTAG_DIGITALZOOMRATIO, "Exif:DigitalZoomRatio", ExifKind::Rational},
    {EXIFTAG_FOCALLENGTHIN35MMFILM, "Exif:FocalLengthIn35mmFilm", ExifKind::Short},
    {EXIFTAG_SCENECAPTURETYPE, "Exif:SceneCaptureType", ExifKind::Short},
    {EXIFTAG_CONTRAST, "Exif:Contrast", ExifKind::Short},
    {EXIFTAG_SATURATION, "Exif:Saturation", ExifKind::Short},
    {EXIFTAG_SHARPNESS, "Exif:Sharpness", ExifKind::Short},
    {EXIFTAG_SUBJECTDISTANCERANGE, "Exif:SubjectDistanceRange", ExifKind::Short},
    {EXIFTAG_IMAGEUNIQUEID, "Exif:ImageUniqueID", ExifKind::Text},
    {EXIFTAG_SENSITIVITYTYPE, "Exif:SensitivityType", ExifKind::Short},
    {EXIFTAG_CAMERAOWNERNAME, "Exif:CameraOwnerName", ExifKind::Text},
    {EXIFTAG_BODYSERIALNUMBER, "Exif:BodySerialNumber", ExifKind::Text},
    {EXIFTAG_LENSMAKE, "Exif:LensMake", ExifKind::Text},
    {EXIFTAG_LENSMODEL, "Exif:LensModel", ExifKind::Text},
    {EXIFTAG_LENSSERIALNUMBER, "Exif:LensSerialNumber", ExifKind::Text},
};

// Exif values the library's writer always leaves out (arrays, and the versions, which a
// TIFF stores as bytes): a render that carries them is written without them.
constexpr const char* UnwrittenExif[] = {"Exif:PhotographicSensitivity", "Exif:ExifVersion", "Exif:FlashPixVersion",
                                         "Exif:ImageHistory", "Exif:LensSpecification", "Exif:SubjectArea"};

const ExifTag* ExifTagOf(std::uint32_t tag) {
    for (const ExifTag& t : ExifTags) {
        if (t.Tag == tag) return &t;
    }
    return nullptr;
}

const ExifTag* ExifTagNamed(std::string_view name) {
    for (const ExifTag& t : ExifTags) {
        if (name == t.Name) return &t;
    }
    return nullptr;
}

// What the header says, as far as this reader reads such files.
struct TiffHeader {
    std::uint32_t Width = 0, Height = 0;
    std::uint16_t Channels = 0, Bits = 0, Format = SAMPLEFORMAT_UINT;
    std::uint16_t Photometric = 0, Planar = PLANARCONFIG_CONTIG, Compression = COMPRESSION_NONE;
    bool Tiled = false;
    std::uint32_t TileWidth = 0, TileHeight = 0, RowsPerStrip = 0;
    StoredSample Stored = StoredSample::UInt8;
    std::vector<std::string> Names;
    int Alpha = -1;
    bool Unassociated = false;
    std::vector<MetaValue> Exif;  // the Exif directory's values, in its order
    bool ExifSrgb = false;  // its colour space is sRGB
};

std::optional<StoredSample> StoredOf(std::uint16_t bits, std::uint16_t format) {
    if (format == SAMPLEFORMAT_UINT) {
        if (bits == 8) return StoredSample::UInt8;
        if (bits == 16) return StoredSample::UInt16;
        if (bits == 32) return StoredSample::UInt32;
    } else if (format == SAMPLEFORMAT_IEEEFP) {
        if (bits == 16) return StoredSample::Half;
        if (bits == 32) return StoredSample::Float;
    }
    return std::nullopt;
}

// The channels' names and alpha as the library gives them: R, G, B, A, channel4, ... (Y
// alone; Y and A for grey with alpha; R and G for grey with an unmarked second channel),
// the alpha where an extra sample says so, "channel3" where a fourth channel is not alpha.
// A four-channel RGB without extra samples has its fourth as alpha, premultiplied. False:
// a layout the library names otherwise, or one not checked against it.
bool NameChannels(TIFF* tif, TiffHeader& h) {
    const int colours = h.Photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    const int channels = h.Channels;
    std::uint16_t extras = 0;
    std::uint16_t* kinds = nullptr;
    // As the file has it: libtiff makes up unmarked extra samples for a file without the
    // tag, which the library does not look at.
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds)) extras = 0;
    if (channels < colours || (colours == 1 && channels > 2)) return false;
    h.Alpha = -1;
    h.Unassociated = false;
    if (extras == 0) {
        if (channels == 4) h.Alpha = 3;
        else if (channels != colours && channels != 2) return false;
    } else {
        if (extras != channels - colours || kinds == nullptr) return false;
        for (int i = 0; i < extras; ++i) {
            const int c = colours + i;
            if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) {
                if (h.Alpha >= 0) return false;
                h.Alpha = c;
                h.Unassociated = kinds[i] == EXTRASAMPLE_UNASSALPHA;
            } else if (kinds[i] != EXTRASAMPLE_UNSPECIFIED) {
                return false;
            }
        }
    }
    h.Names.clear();
    if (channels == 1) {
        h.Names.emplace_back("Y");
        return true;
    }
    for (int c = 0; c < channels; ++c) {
        static const char* const first[] = {"R", "G", "B"};
        if (c == h.Alpha) {
            h.Names.emplace_back("A");
        } else if (colours == 1 && c == 0 && h.Alpha == 1) {
            h.Names.emplace_back("Y");
        } else if (c < 3) {
            h.Names.emplace_back(first[c]);
        } else {
            h.Names.push_back(fmt::format("channel{}", c));
        }
    }
    return true;
}

// Every custom tag of the current directory is one this reader reads or the library ignores.
bool OnlyKnownTags(TIFF* tif, const std::uint32_t* known, std::size_t count) {
    const int n = TIFFGetTagListCount(tif);
    for (int k = 0; k < n; ++k) {
        const std::uint32_t tag = TIFFGetTagListEntry(tif, k);
        if (std::find(known, known + count, tag) == known + count) return false;
    }
    return true;
}

MetaValue Scalar(std::string name, ValueType::Base base, const void* value, std::size_t bytes) {
    MetaValue v;
    v.Name = std::move(name);
    v.Type.Element = base;
    v.Bytes.assign(static_cast<const std::uint8_t*>(value), static_cast<const std::uint8_t*>(value) + bytes);
    return v;
}

MetaValue StringValue(std::string name, std::string value) {
    MetaValue v;
    v.Name = std::move(name);
    v.Type.Element = ValueType::Base::String;
    v.Strings.push_back(std::move(value));
    return v;
}

// The current (Exif) directory's values as the library reads them: text as strings, whole
// numbers as ints, rationals as floats, in the order of its table. False: a tag it is not
// known how the library reads.
bool ReadExif(TIFF* tif, TiffHeader& h) {
    for (int k = 0, n = TIFFGetTagListCount(tif); k < n; ++k) {
        const std::uint32_t tag = TIFFGetTagListEntry(tif, k);
        const ExifTag* t = ExifTagOf(tag);
        const TIFFField* field = TIFFFieldWithTag(tif, tag);
        const int size = t == nullptr ? 0 : t->Kind == ExifKind::Text ? 1 : t->Kind == ExifKind::Short ? 2 : 4;
        if (t == nullptr || field == nullptr || TIFFFieldSetGetSize(field) != size) return false;
    }
    for (const ExifTag& t : ExifTags) {
        switch (t.Kind) {
        case ExifKind::Text: {
            const char* text = nullptr;
            if (TIFFGetField(tif, t.Tag, &text) && text != nullptr) h.Exif.push_back(StringValue(t.Name, text));
            break;
        }
        case ExifKind::Short: {
            std::uint16_t v = 0;
            if (!TIFFGetField(tif, t.Tag, &v)) break;
            const std::int32_t i = v;
            h.Exif.push_back(Scalar(t.Name, ValueType::Base::Int32, &i, sizeof i));
            if (t.Tag == EXIFTAG_COLORSPACE) h.ExifSrgb = v == 1;
            break;
        }
        case ExifKind::Long: {
            std::uint32_t v = 0;
            if (!TIFFGetField(tif, t.Tag, &v)) break;
            if (v > std::uint32_t(INT32_MAX)) return false;
            const auto i = std::int32_t(v);
            h.Exif.push_back(Scalar(t.Name, ValueType::Base::Int32, &i, sizeof i));
            break;
        }
        case ExifKind::Rational: {
            float f = 0;
            if (TIFFGetField(tif, t.Tag, &f)) h.Exif.push_back(Scalar(t.Name, ValueType::Base::Float, &f, sizeof f));
            break;
        }
        }
    }
    return true;
}

// The header of a file this reader reads; null for any other. Leaves the first directory
// current.
std::optional<TiffHeader> ReadHeader(TIFF* tif) {
    if (TIFFNumberOfDirectories(tif) != 1) return std::nullopt;  // frames, pages, MIP levels
    TiffHeader h;
    std::uint16_t fill = FILLORDER_MSB2LSB;
    std::uint16_t subIfds = 0;
    void* subIfdOffsets = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.Width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.Height) ||
        !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h.Photometric) || TIFFGetField(tif, TIFFTAG_SUBIFD, &subIfds, &subIfdOffsets) ||
        (TIFFGetField(tif, TIFFTAG_FILLORDER, &fill) && fill != FILLORDER_MSB2LSB)) {
        return std::nullopt;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &h.Channels);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &h.Bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &h.Format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &h.Planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &h.Compression);
    const auto stored = StoredOf(h.Bits, h.Format);
    if (!stored || h.Channels < 1) return std::nullopt;
    h.Stored = *stored;
    if (CompressionName(h.Compression) == nullptr || !TIFFIsCODECConfigured(h.Compression)) return std::nullopt;
    const bool jpeg = h.Compression == COMPRESSION_JPEG;
    // JPEG of 8 bits, colour alone: the library decodes JPEG with alpha otherwise.
    const int colours = h.Photometric == PHOTOMETRIC_MINISBLACK ? 1 : 3;
    if (jpeg && (h.Bits != 8 || h.Channels != colours)) return std::nullopt;
    // YCbCr only inside JPEG, where libtiff's JPEG codec converts it to RGB for the
    // library as for this reader.
    const bool ycbcr = h.Photometric == PHOTOMETRIC_YCBCR && jpeg && h.Channels == 3 && h.Planar == PLANARCONFIG_CONTIG;
    if (h.Photometric != PHOTOMETRIC_MINISBLACK && h.Photometric != PHOTOMETRIC_RGB && !ycbcr) return std::nullopt;
    if (h.Planar != PLANARCONFIG_CONTIG && h.Planar != PLANARCONFIG_SEPARATE) return std::nullopt;
    if (!NameChannels(tif, h)) return std::nullopt;
    h.Tiled = TIFFIsTiled(tif) != 0;
    if (h.Tiled) {
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &h.TileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &h.TileHeight) ||
            h.TileWidth == 0 || h.TileHeight == 0) {
            return std::nullopt;
        }
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &h.RowsPerStrip);
        if (h.RowsPerStrip == 0 || h.RowsPerStrip > std::uint32_t(INT32_MAX)) return std::nullopt;
    }
    if (!OnlyKnownTags(tif, ReadTags, std::size(ReadTags))) return std::nullopt;
    std::uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit != RESUNIT_NONE && unit != RESUNIT_INCH &&
        unit != RESUNIT_CENTIMETER) {
        return std::nullopt;
    }
    // An Exif directory of the values the library reads as this reader does.
    std::uint64_t exif = 0;
    if (TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif)) {
        if (!TIFFReadEXIFDirectory(tif, exif)) return std::nullopt;
        const bool known = ReadExif(tif, h);
        if (!TIFFSetDirectory(tif, 0) || !known) return std::nullopt;
    }
    if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    return h;
}


// The values the library's reader gives for this directory, in its order.
FileMetadata ReadMetadata(TIFF* tif, const TiffHeader& h) {
    FileMetadata m;
    // Appended in order: names never repeat here.
    const auto add = [&m](MetaValue v) { m.Values.push_back(std::move(v)); };
    const auto addInt = [&](const char* name, std::int32_t value) {
        add(Scalar(name, ValueType::Base::Int32, &value, sizeof value));
    };
    const auto addFloat = [&](const char* name, float value) {
        add(Scalar(name, ValueType::Base::Float, &value, sizeof value));
    };
    const auto addString = [&](const char* name, std::string value) {
        MetaValue v;
        v.Name = name;
        v.Type.Element = ValueType::Base::String;
        v.Strings.push_back(std::move(value));
        add(std::move(v));
    };
    const auto text = [&](std::uint32_t tag, const char* name) {
        const char* value = nullptr;
        if (TIFFGetField(tif, tag, &value) && value != nullptr && value[0] != '\0') addString(name, value);
    };
    addInt("oiio:BitsPerSample", h.Bits);
    text(TIFFTAG_IMAGEDESCRIPTION, "ImageDescription");
    std::uint16_t orientation = 0;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) addInt("Orientation", orientation);
    float xres = 0, yres = 0;
    const bool resolution = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) != 0;
    if (resolution) {
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
        addFloat("XResolution", xres);
        addFloat("YResolution", yres);
    }
    std::uint16_t unit = 0;
    if (TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit)) {
        addString("ResolutionUnit", unit == RESUNIT_NONE ? "none" : unit == RESUNIT_CENTIMETER ? "cm" : "in");
    }
    for (const StringTag& t : TextTags) text(t.Tag, t.Name);
    addInt("tiff:PhotometricInterpretation", h.Photometric);
    if (h.Photometric == PHOTOMETRIC_YCBCR) addString("tiff:ColorSpace", "YCbCr");
    addInt("tiff:PlanarConfiguration", h.Planar);
    addString("planarconfig", h.Planar == PLANARCONFIG_SEPARATE ? "separate" : "contig");
    addInt("tiff:Compression", h.Compression);
    addString("compression", CompressionName(h.Compression));
    if (!h.Tiled) addInt("tiff:RowsPerStrip", std::int32_t(h.RowsPerStrip));
    if (h.Unassociated) {
        addInt("oiio:UnassociatedAlpha", 1);
        addInt("tiff:UnassociatedAlpha", 1);
    }
    std::uint32_t subfile = 0;
    if (TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile)) addInt("tiff:subfiletype", std::int32_t(subfile));
    if (resolution && xres > 0 && yres > 0) addFloat("PixelAspectRatio", yres / xres);
    std::uint32_t iccBytes = 0;
    const void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc != nullptr) {
        m.SetBlob(std::string(IccProfileName), std::span(static_cast<const std::uint8_t*>(icc), iccBytes));
    }
    for (const MetaValue& v : h.Exif) add(v);
    if (h.ExifSrgb) addString("oiio:ColorSpace", "sRGB");
    return m;
}

// The data window's corner from the position tags, as the library takes it: the position
// in resolution units times the resolution (1 where there is none), toward zero.
PixelLayout::Window DataWindow(TIFF* tif, const TiffHeader& h) {
    PixelLayout::Window w{0, 0, std::int32_t(h.Width), std::int32_t(h.Height)};
    float xres = 0, yres = 0, x = 0, y = 0;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
    const auto corner = [](float position, float res) {
        const float at = position * (res > 0 ? res : 1.0f);
        return at > -2147483648.0f && at < 2147483648.0f ? std::int32_t(at) : 0;
    };
    if (TIFFGetField(tif, TIFFTAG_XPOSITION, &x)) w.X = corner(x, xres);
    if (TIFFGetField(tif, TIFFTAG_YPOSITION, &y)) w.Y = corner(y, yres);
    return w;
}

// ---- Reading --------------------------------------------------------------------------------

class TiffInput final : public InputFile {
public:
    TiffInput(std::string path, int fd, std::uint64_t bytes, const ReadLimits& limits)
        : path_(std::move(path)), limits_(limits), options_(messages_, limits.MemoryBytes) {
        source_.Fd = fd;
        source_.Size = bytes;
    }
    ~TiffInput() override {
        if (tif_ != nullptr) TIFFClose(tif_);
        close(source_.Fd);
    }
    TiffInput(const TiffInput&) = delete;
    TiffInput& operator=(const TiffInput&) = delete;

    // False: a layout for the library.
    bool Open() {
        tif_ = TIFFClientOpenExt(path_.c_str(), "r", &source_, SourceRead, SourceWrite, SourceSeek, NoClose,
                                 SourceSize, NoMap, NoUnmap, options_.Options);
        // A file libtiff cannot open at all may still be the library's to read (a camera's
        // raw file, by its extension), and otherwise it says why in the library's words.
        if (tif_ == nullptr) return false;
        const auto header = ReadHeader(tif_);
        if (!header) return false;
        header_ = *header;
        const TiffHeader& h = header_;
        if (h.Width == 0 || h.Height == 0) throw std::runtime_error(fmt::format("{}: the image has no pixels", path_));
        if (!WithinSampleReach(h.Width, h.Height)) {
            throw std::runtime_error(fmt::format("{}: {}", path_, SampleReachRefusal(h.Width, h.Height)));
        }
        pick_ = PickChannels(h.Names, h.Alpha);
        info_.ChannelNote = pick_.Note;
        PixelLayout& l = info_.Layout;
        l.Format = "tiff";
        l.ColourNames.clear();
        for (const int c : pick_.Colour) l.ColourNames.push_back(h.Names[std::size_t(c)]);
        l.AlphaName = pick_.Alpha >= 0 ? h.Names[std::size_t(pick_.Alpha)] : "";
        l.AssociatedAlpha = pick_.Alpha >= 0 && !h.Unassociated;
        l.Type = LayoutType(h.Stored);
        l.Metadata = std::make_shared<FileMetadata>(ReadMetadata(tif_, h));
        l.Data = l.Display = DataWindow(tif_, h);
        // Before any pixel memory: the pixels fit the file and the limit.
        const std::uint64_t blocks = BlockBytes();
        const std::uint64_t allocate = std::uint64_t(h.Width) * h.Height * Standin::PixelSize(l.RenderDepth()) + blocks;
        CheckDeclaredPixels(path_, DeclaredPixels{h.Width, h.Height, h.Channels, h.Bits},
                            h.Compression == COMPRESSION_NONE ? Packing::Uncompressed : Packing::Compressed, source_.Size,
                            allocate, limits_);
        return true;
    }

    const ImageFileInfo& Info() const override { return info_; }

    LoadedImage Read() override {
        const TiffHeader& h = header_;
        LoadedImage loaded;
        loaded.Layout = info_.Layout;
        loaded.ChannelNote = info_.ChannelNote;
        loaded.Pixels = Standin::HostImage(std::int32_t(h.Width), std::int32_t(h.Height), info_.Layout.RenderDepth());
        HostRowFiller fill(loaded.Pixels, pick_, std::vector<StoredSample>(h.Channels, h.Stored),
                           info_.Layout.AssociatedAlpha, HostRowFiller::Packed);
        source_.PastEnd = false;
        const bool ok = h.Tiled || h.Planar == PLANARCONFIG_SEPARATE ? ReadBlocks(fill) : ReadScanlines(fill);
        if (!ok) {
            if (source_.PastEnd) {
                throw std::runtime_error(fmt::format("{}: the file ends before its pixels do: it is truncated", path_));
            }
            Fail("could not be read");
        }
        loaded.Clipped = fill.Clipped();
        return loaded;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(fmt::format("{}: {}: {}", path_, what,
                                             messages_.First[0] != '\0' ? messages_.First : "libtiff failed"));
    }

    std::size_t SampleBytes() const { return header_.Bits / 8u; }
    std::size_t PixelBytes() const { return SampleBytes() * header_.Channels; }

    // What reading takes besides the host image: a band of rows a tile or strip high with
    // one tile or strip, for tiles and separate planes; one row otherwise (and libtiff's
    // own buffer of one strip as stored).
    std::uint64_t BlockBytes() const {
        const TiffHeader& h = header_;
        const std::uint64_t row = std::uint64_t(h.Width) * PixelBytes();
        if (!h.Tiled && h.Planar == PLANARCONFIG_CONTIG) return row + std::uint64_t(TIFFStripSize64(tif_));
        const std::uint64_t band = h.Tiled ? h.TileHeight : std::min(h.RowsPerStrip, h.Height);
        const std::uint64_t block = h.Tiled ? TIFFTileSize64(tif_) : TIFFStripSize64(tif_);
        return band * row + 2 * block;
    }

    // Contiguous strips, a row at a time, straight into the filler's rows.
    bool ReadScanlines(HostRowFiller& fill) {
        for (std::uint32_t y = 0; y < header_.Height; ++y) {
            if (TIFFReadScanline(tif_, fill.Row(std::int32_t(y)), y, 0) < 0) return false;
            fill.Done(std::int32_t(y));
        }
        return true;
    }

    // Tiles, or strips of separate planes: a band of rows a tile or strip high assembled
    // from each block (and each plane), then handed over a row at a time.
    bool ReadBlocks(HostRowFiller& fill) {
        const TiffHeader& h = header_;
        const bool separate = h.Planar == PLANARCONFIG_SEPARATE;
        const std::size_t sample = SampleBytes(), pixel = PixelBytes();
        const std::size_t blockPixel = separate ? sample : pixel;
        const std::uint32_t bw = h.Tiled ? h.TileWidth : h.Width;
        const std::uint32_t bh = h.Tiled ? h.TileHeight : std::min(h.RowsPerStrip, h.Height);
        const tmsize_t blockSize = h.Tiled ? TIFFTileSize(tif_) : TIFFStripSize(tif_);
        if (blockSize <= 0) return false;
        const std::size_t rowBytes = std::size_t(h.Width) * pixel;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize));
        std::vector<std::uint8_t> band(rowBytes * std::min(bh, h.Height));
        const int planes = separate ? h.Channels : 1;
        for (std::uint32_t y0 = 0; y0 < h.Height; y0 += bh) {
            const std::uint32_t rows = std::min(bh, h.Height - y0);
            for (int p = 0; p < planes; ++p) {
                for (std::uint32_t x0 = 0; x0 < h.Width; x0 += bw) {
                    const auto plane = std::uint16_t(p);
                    const tmsize_t got =
                        h.Tiled ? TIFFReadEncodedTile(tif_, TIFFComputeTile(tif_, x0, y0, 0, plane), block.data(), blockSize)
                                : TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, y0, plane), block.data(), blockSize);
                    if (got < 0) return false;
                    const std::size_t cols = std::min(bw, h.Width - x0);
                    for (std::uint32_t r = 0; r < rows; ++r) {
                        const std::uint8_t* from = block.data() + std::size_t(r) * bw * blockPixel;
                        std::uint8_t* to = band.data() + std::size_t(r) * rowBytes + std::size_t(x0) * pixel;
                        if (!separate) {
                            std::memcpy(to, from, cols * pixel);
                        } else {
                            Scatter(to + std::size_t(p) * sample, from, cols, sample, pixel);
                        }
                    }
                }
            }
            for (std::uint32_t r = 0; r < rows; ++r) {
                const auto y = std::int32_t(y0 + r);
                std::memcpy(fill.Row(y), band.data() + std::size_t(r) * rowBytes, rowBytes);
                fill.Done(y);
            }
        }
        return true;
    }

    // One plane's samples into every pixel's place for that channel.
    static void Scatter(std::uint8_t* to, const std::uint8_t* from, std::size_t count, std::size_t sample,
                        std::size_t pixel) {
        switch (sample) {
        case 1:
            for (std::size_t i = 0; i < count; ++i) to[i * pixel] = from[i];
            break;
        case 2:
            for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * pixel, from + 2 * i, 2);
            break;
        default:
            for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * pixel, from + 4 * i, 4);
            break;
        }
    }

    std::string path_;
    ReadLimits limits_;
    TiffMessages messages_;
    TiffOptions options_;
    ReadSource source_;
    TIFF* tif_ = nullptr;
    TiffHeader header_;
    ChannelPick pick_;
    ImageFileInfo info_;
};

// ---- Writing --------------------------------------------------------------------------------

// How the library writes a render's TIFF, where this back-end writes it the same.
struct TiffSettings {
    std::uint16_t Compression = TiffDeflate;
    std::uint32_t RowsPerStrip = 32;
    std::vector<MetaValue> Exif;  // the Exif directory's values, if any
};

// Whether the library's writer writes an Exif value of this type for the tag: text as a
// string, whole numbers as 16 or 32-bit ints, rationals as floats or doubles. It leaves out
// any other (the unsigned ints an Exif block's reader gives, say).
bool ExifWritable(const ExifTag& t, const MetaValue& v) {
    if (v.Type.Count != 1 || v.Type.Array || v.Type.Aggregate != 1) return false;
    using B = ValueType::Base;
    switch (t.Kind) {
    case ExifKind::Text: return v.Type.Element == B::String && !v.Strings.empty();
    case ExifKind::Short:
    case ExifKind::Long: return v.Type.Element == B::Int16 || v.Type.Element == B::Int32;
    case ExifKind::Rational: return v.Type.Element == B::Float || v.Type.Element == B::Double;
    }
    return false;
}

bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The string values written, as the library writes them. It reads tiff:PageName, but never
// writes it; the unit is one of the names the readers give ("inch" from a PNG).
constexpr const char* WrittenStrings[] = {"ImageDescription", "Make",         "Model",          "Software",
                                          "Artist",           "Copyright",    "DateTime",       "DocumentName",
                                          "tiff:PageName",    "HostComputer", "ResolutionUnit"};

std::uint32_t StringTagOf(std::string_view name) {
    if (name == "ImageDescription") return TIFFTAG_IMAGEDESCRIPTION;
    if (name == "tiff:PageName") return 0;
    for (const StringTag& t : TextTags) {
        if (name == t.Name) return t.Tag;
    }
    return 0;
}

std::optional<std::uint16_t> UnitOf(const std::string& unit) {
    if (unit == "in" || unit == "inch") return RESUNIT_INCH;
    if (unit == "cm") return RESUNIT_CENTIMETER;
    if (unit == "none") return RESUNIT_NONE;
    return std::nullopt;
}

// Whether the library's writer leaves a value of this name out of a TIFF: the IPTC records
// (it writes no tag 33723 unless told to), and names no tag or setting of its has, whatever
// the case (those an XMP packet gives: a document's ids, a rating, an editor's settings).
// Not the Exif namespace, any of whose values may make it write an Exif directory.
bool LeftOutByTheLibrary(std::string_view name) {
    if (const Iptc::Dataset* d = Iptc::DatasetNamed(name); d != nullptr && name == d->Name) return true;
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view prefix = name.substr(0, colon);
        if (IEquals(prefix, "IPTC")) return true;
        for (const std::string_view read : {"tiff", "exif", "gps", "oiio", "smpte", "maketx", "openexr", "png", "jpeg",
                                            "dpx", "ICCProfile"}) {
            if (IEquals(prefix, read)) return false;
        }
    }
    for (const Exif::Tag& t : Exif::Tags()) {
        if (IEquals(t.Name, name)) return false;
    }
    for (const ExifTag& t : ExifTags) {
        if (IEquals(t.Name, name)) return false;
    }
    for (const char* w : WrittenStrings) {
        if (IEquals(w, name)) return false;
    }
    for (const std::string_view read : {"Orientation", "XResolution", "YResolution", "ResolutionUnit", "PixelAspectRatio",
                                        "DateTime", "ICCProfile", "compression", "planarconfig", "textureformat",
                                        "wrapmodes", "fovcot", "worldtocamera", "worldtoscreen", "PageNumber",
                                        "Predictor", "XPosition", "YPosition"}) {
        if (IEquals(read, name)) return false;
    }
    return true;
}

// The settings, when every value the render carries is one this back-end writes as the
// library does; none otherwise (the library writes the file).
std::optional<TiffSettings> SettingsFor(const FileMetadata& kept, const PixelLayout& layout,
                                        const Standin::HostImage& pixels, std::uint16_t bits) {
    TiffSettings s;
    // A data window off the origin, or a display window of its own, goes in position and
    // full-size tags the library writes its own way.
    if (pixels.Width() == layout.Data.Width && pixels.Height() == layout.Data.Height &&
        (layout.Data.X != 0 || layout.Data.Y != 0 || layout.Display.X != layout.Data.X ||
         layout.Display.Y != layout.Data.Y || layout.Display.Width != layout.Data.Width ||
         layout.Display.Height != layout.Data.Height)) {
        return std::nullopt;
    }
    bool xres = false, yres = false, srgb = false;
    std::optional<float> aspect;
    for (const MetaValue& v : kept.Values) {
        const std::string& n = v.Name;
        const bool string = v.Type.Element == ValueType::Base::String && v.Type.Count == 1 && !v.Type.Array;
        const bool scalar = v.Type.Element != ValueType::Base::String && v.Type.Count == 1 && !v.Type.Array &&
                            v.Type.Aggregate == 1;
        if (std::find_if(std::begin(WrittenStrings), std::end(WrittenStrings),
                         [&](const char* w) { return n == w; }) != std::end(WrittenStrings)) {
            if (!string) return std::nullopt;
            if (n == "ResolutionUnit" && !UnitOf(v.Strings[0])) return std::nullopt;
        } else if (n == "Orientation") {
            const auto o = kept.Int(n);
            if (!scalar || !o || *o < 1 || *o > 8) return std::nullopt;
        } else if (n == "XResolution" || n == "YResolution") {
            if (!scalar || !kept.Float(n)) return std::nullopt;
            (n == "XResolution" ? xres : yres) = true;
        } else if (n == "PixelAspectRatio") {
            aspect = kept.Float(n);
            if (!scalar || !aspect) return std::nullopt;
        } else if (n == IccProfileName) {
            if (!kept.Blob(n)) return std::nullopt;
        } else if (n == "oiio:ColorSpace") {
            if (!string) return std::nullopt;
            srgb = IEquals(v.Strings[0], "sRGB");
        } else if (const ExifTag* t = ExifTagNamed(n)) {
            if (ExifWritable(*t, v)) s.Exif.push_back(v);
        } else if (std::find_if(std::begin(UnwrittenExif), std::end(UnwrittenExif),
                                [&](const char* u) { return n == u; }) != std::end(UnwrittenExif)) {
            // left out, as the library leaves it out
        } else if (n == "oiio:Gamma" || n == "screenWindowCenter" || n == "screenWindowWidth") {
            // nowhere in a TIFF (an OpenEXR's screen window)
        } else if (n == "oiio:BitsPerSample") {
            if (kept.Int(n) != bits) return std::nullopt;
        } else if (n == "tiff:PhotometricInterpretation") {
            const auto p = kept.Int(n);
            if (p != PHOTOMETRIC_MINISBLACK && p != PHOTOMETRIC_RGB) return std::nullopt;
        } else if (n == "tiff:PlanarConfiguration") {
            if (kept.Int(n) != PLANARCONFIG_CONTIG) return std::nullopt;
        } else if (n == "planarconfig") {
            if (!string || v.Strings[0] != "contig") return std::nullopt;
        } else if (n == "tiff:subfiletype") {
            if (!scalar || !kept.Int(n) || *kept.Int(n) < 0) return std::nullopt;
        } else if (n == "tiff:Compression" || n == "tiff:UnassociatedAlpha") {
            // the compression is the one named below; alpha as the layout says
        } else if (n == "compression") {
            if (!string) return std::nullopt;
            const std::string& c = v.Strings[0];
            s.Compression = c == "zip"        ? TiffDeflate
                            : c == "lzw"      ? COMPRESSION_LZW
                            : c == "packbits" ? COMPRESSION_PACKBITS
                            : c == "none"     ? COMPRESSION_NONE
                                              : 0;
            if (s.Compression == 0) return std::nullopt;
        } else if (Xmp::Encodes(n)) {
            // into the XMP packet, as the library's writer encodes it
            if (!scalar && !string) return std::nullopt;
            if (v.Type.Element != ValueType::Base::String && v.Type.Element != ValueType::Base::Int32 &&
                v.Type.Element != ValueType::Base::Float) {
                return std::nullopt;
            }
        } else if (LeftOutByTheLibrary(n)) {
            // IPTC records, and what a packet named that no TIFF tag holds
        } else if (n == "tiff:RowsPerStrip") {
            const auto rows = kept.Int(n);
            if (!rows) return std::nullopt;
            s.RowsPerStrip = std::uint32_t(std::clamp(*rows, 1, pixels.Height()));
        } else {
            return std::nullopt;
        }
    }
    // sRGB is said by the Exif colour space, unless the render carries another.
    if (srgb) {
        const auto colour = std::find_if(s.Exif.begin(), s.Exif.end(), [](const MetaValue& v) { return v.Name == "Exif:ColorSpace"; });
        if (colour == s.Exif.end()) {
            const std::int32_t one = 1;
            s.Exif.push_back(Scalar("Exif:ColorSpace", ValueType::Base::Int32, &one, sizeof one));
        } else if (FileMetadata{{*colour}}.Int(colour->Name) != 1) {
            return std::nullopt;
        }
    }
    // The aspect ratio only as the resolution says it, or square without one.
    if (xres != yres) return std::nullopt;
    if (aspect && (xres ? *aspect != *kept.Float("YResolution") / *kept.Float("XResolution") : *aspect != 1.0f)) {
        return std::nullopt;
    }
    return s;
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// The directory's tags from the kept values, as the library sets them.
void SetTags(TIFF* tif, const FileMetadata& kept) {
    for (const MetaValue& v : kept.Values) {
        if (const std::uint32_t tag = StringTagOf(v.Name); tag != 0) {
            TIFFSetField(tif, tag, v.Strings[0].c_str());
        } else if (v.Name == "ResolutionUnit") {
            const std::string& u = v.Strings[0];
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, *UnitOf(u));
        } else if (v.Name == "XResolution") {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, *kept.Float(v.Name));
        } else if (v.Name == "YResolution") {
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, *kept.Float(v.Name));
        } else if (v.Name == "tiff:subfiletype") {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, std::uint32_t(*kept.Int(v.Name)));
        } else if (v.Name == IccProfileName) {
            const auto icc = *kept.Blob(v.Name);
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, std::uint32_t(icc.size()), icc.data());
        }
    }
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(kept.Int("Orientation").value_or(ORIENTATION_TOPLEFT)));
    if (const std::string packet = Xmp::Encode(kept); !packet.empty()) {
        TIFFSetField(tif, TIFFTAG_XMLPACKET, std::uint32_t(packet.size()), packet.data());
    }
    if (!kept.Find("DateTime")) TIFFSetField(tif, TIFFTAG_DATETIME, Now().c_str());
}

class TiffWriter {
public:
    TiffWriter(OutputFile& file) : file_(file), sink_{&file}, options_(messages_, 0) {
        tif_ = TIFFClientOpenExt(file.Target().c_str(), "w", &sink_, SinkRead, SinkWrite, SinkSeek, NoClose, SinkSize,
                                 NoMap, NoUnmap, options_.Options);
        if (tif_ == nullptr) Fail();
    }
    ~TiffWriter() {
        if (tif_ != nullptr) TIFFClose(tif_);
    }
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    TIFF* Tif() const { return tif_; }

    // The Exif directory goes first, ahead of the image's, which then points at it: so
    // the image's directory is written once, as the last thing in the file.
    std::uint64_t WriteExif(const std::vector<MetaValue>& values) {
        std::uint64_t offset = 0;
        if (TIFFCreateEXIFDirectory(tif_) != 0) Fail();
        FileMetadata record{values};
        for (const MetaValue& v : values) {
            const ExifTag* t = ExifTagNamed(v.Name);
            bool ok = false;
            switch (t->Kind) {
            case ExifKind::Text: ok = TIFFSetField(tif_, t->Tag, v.Strings[0].c_str()) != 0; break;
            case ExifKind::Short: ok = TIFFSetField(tif_, t->Tag, int(*record.Int(v.Name))) != 0; break;
            case ExifKind::Long: ok = TIFFSetField(tif_, t->Tag, std::uint32_t(*record.Int(v.Name))) != 0; break;
            case ExifKind::Rational: {
                double d = 0;
                if (v.Type.Element == ValueType::Base::Double) {
                    std::memcpy(&d, v.Bytes.data(), sizeof d);
                } else {
                    float f = 0;
                    std::memcpy(&f, v.Bytes.data(), sizeof f);
                    d = f;
                }
                ok = TIFFSetField(tif_, t->Tag, d) != 0;
                break;
            }
            }
            if (!ok) Fail();
        }
        if (!TIFFWriteCustomDirectory(tif_, &offset)) Fail();
        TIFFFreeDirectory(tif_);
        TIFFCreateDirectory(tif_);
        return offset;
    }

    void Finish() {
        const bool ok = TIFFWriteDirectory(tif_) != 0;
        TIFFClose(tif_);
        tif_ = nullptr;
        if (!ok) Fail();
    }

    [[noreturn]] void Fail() const {
        file_.Close();  // throws the write's own failure, if any
        file_.Fail(messages_.First[0] != '\0' ? messages_.First : "libtiff failed");
    }

private:
    OutputFile& file_;
    WriteSink sink_;
    TiffMessages messages_;
    TiffOptions options_;
    TIFF* tif_ = nullptr;
};

// The pixels' side of a written directory: the same for the file and for each strip
// encoded apart.
struct TiffShape {
    std::uint32_t Width = 0;
    std::uint16_t Channels = 0, Bits = 0, Format = SAMPLEFORMAT_UINT, Photometric = PHOTOMETRIC_RGB;
    std::int16_t Alpha = -1;  // the extra sample's kind; -1: none
    std::uint16_t Compression = COMPRESSION_NONE, Predictor = PREDICTOR_NONE;
};

void SetShape(TIFF* tif, const TiffShape& s, std::uint32_t height, std::uint32_t rowsPerStrip) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.Width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.Channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.Bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.Format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.Photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(PLANARCONFIG_CONTIG));
    if (s.Alpha >= 0) {
        const auto kind = std::uint16_t(s.Alpha);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), &kind);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, s.Compression);
    if (s.Predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.Predictor);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// A TIFF in memory, for one strip.
struct MemoryFile {
    std::vector<std::uint8_t> Bytes;
    std::uint64_t Position = 0;
};

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto* m = static_cast<MemoryFile*>(handle);
    if (size <= 0) return 0;
    if (m->Position + std::uint64_t(size) > m->Bytes.size()) m->Bytes.resize(m->Position + std::uint64_t(size));
    std::memcpy(m->Bytes.data() + m->Position, buffer, std::size_t(size));
    m->Position += std::uint64_t(size);
    return size;
}

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto* m = static_cast<MemoryFile*>(handle);
    const std::uint64_t left = m->Position < m->Bytes.size() ? m->Bytes.size() - m->Position : 0;
    const std::size_t n = std::size_t(std::min<std::uint64_t>(left, std::uint64_t(std::max<tmsize_t>(size, 0))));
    if (n > 0) std::memcpy(buffer, m->Bytes.data() + m->Position, n);
    m->Position += n;
    return tmsize_t(n);
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<MemoryFile*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? m->Position : whence == SEEK_END ? m->Bytes.size() : 0;
    m->Position = base + offset;
    return m->Position;
}

toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->Bytes.size(); }

// One strip's samples compressed by libtiff's own codec and predictor, in a TIFF of its
// own: the very bytes the file's codec makes of it, so that strips can be compressed on
// several threads. Empty: libtiff failed. The samples are changed (the predictor works
// in place).
std::vector<std::uint8_t> EncodeStrip(const TiffShape& shape, std::uint32_t rows, std::uint8_t* samples,
                                      std::size_t bytes) {
    MemoryFile memory;
    TiffMessages messages;
    const TiffOptions options(messages, 0);
    TIFF* tif = TIFFClientOpenExt("strip", "w", &memory, MemoryRead, MemoryWrite, MemorySeek, NoClose, MemorySize,
                                  NoMap, NoUnmap, options.Options);
    if (tif == nullptr) return {};
    SetShape(tif, shape, rows, rows);
    std::vector<std::uint8_t> encoded;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFWriteEncodedStrip(tif, 0, samples, tmsize_t(bytes)) >= 0 && TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) && offsets[0] + counts[0] <= memory.Bytes.size() &&
        counts[0] > 0) {
        encoded.assign(memory.Bytes.begin() + std::ptrdiff_t(offsets[0]),
                       memory.Bytes.begin() + std::ptrdiff_t(offsets[0] + counts[0]));
    }
    TIFFClose(tif);
    return encoded;
}

// The file's samples of rows [y0, y0 + rows) into `out`.
void StripSamples(const Standin::HostImage& pixels, const WrittenSamples& as, std::uint32_t y0, std::uint32_t rows,
                  std::size_t fileRow, std::uint8_t* out, std::vector<std::uint16_t>& halves) {
    for (std::uint32_t r = 0; r < rows; ++r, out += fileRow) {
        const auto y = std::int32_t(y0 + r);
        if (const void* row = HostRowAsFile(pixels, y, as)) {
            std::memcpy(out, row, fileRow);
        } else if (as.Type == SampleType::Half) {
            // The library is handed halves and widens them for the file.
            halves.resize(fileRow / sizeof(float));
            FileRow(pixels, y, as, halves.data());
            for (std::size_t i = 0; i < halves.size(); ++i) {
                const float v = float(Imath::half(Imath::half::FromBits, halves[i]));
                std::memcpy(out + i * sizeof v, &v, sizeof v);
            }
        } else {
            FileRow(pixels, y, as, out);
        }
    }
}

// Compressed strips, made on several threads a few strips ahead of the one written, and
// written in order. False: a strip failed.
class StripPipeline {
public:
    StripPipeline(const TiffShape& shape, const Standin::HostImage& pixels, const WrittenSamples& as,
                  std::uint32_t rowsPerStrip, std::size_t fileRow, int threads)
        : shape_(shape), pixels_(pixels), as_(as), rowsPerStrip_(rowsPerStrip), fileRow_(fileRow),
          strips_((std::uint32_t(pixels.Height()) + rowsPerStrip - 1) / rowsPerStrip), window_(std::uint32_t(threads) * 2),
          slots_(strips_) {
        for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    }
    ~StripPipeline() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        ahead_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    StripPipeline(const StripPipeline&) = delete;
    StripPipeline& operator=(const StripPipeline&) = delete;

    bool WriteAll(TIFF* tif) {
        for (std::uint32_t k = 0; k < strips_; ++k) {
            std::vector<std::uint8_t> bytes;
            {
                std::unique_lock lock(mutex_);
                done_.wait(lock, [&] { return slots_[k].Done; });
                bytes = std::move(slots_[k].Bytes);
                written_ = k + 1;
            }
            ahead_.notify_all();
            if (bytes.empty() || TIFFWriteRawStrip(tif, k, bytes.data(), tmsize_t(bytes.size())) < 0) return false;
        }
        return true;
    }

private:
    struct Slot {
        std::vector<std::uint8_t> Bytes;
        bool Done = false;
    };

    void Work() {
        std::vector<std::uint8_t> samples;
        std::vector<std::uint16_t> halves;
        for (;;) {
            std::uint32_t k;
            {
                std::unique_lock lock(mutex_);
                ahead_.wait(lock, [&] { return stopped_ || next_ >= strips_ || next_ < written_ + window_; });
                if (stopped_ || next_ >= strips_) return;
                k = next_++;
            }
            std::vector<std::uint8_t> encoded;
            try {
                const std::uint32_t y0 = k * rowsPerStrip_;
                const std::uint32_t rows = std::min(rowsPerStrip_, std::uint32_t(pixels_.Height()) - y0);
                samples.resize(fileRow_ * rows);
                StripSamples(pixels_, as_, y0, rows, fileRow_, samples.data(), halves);
                encoded = EncodeStrip(shape_, rows, samples.data(), samples.size());
            } catch (...) {
                encoded.clear();  // out of memory: the strip fails, and the write with it
            }
            {
                std::lock_guard lock(mutex_);
                slots_[k].Bytes = std::move(encoded);
                slots_[k].Done = true;
            }
            done_.notify_all();
        }
    }

    const TiffShape& shape_;
    const Standin::HostImage& pixels_;
    const WrittenSamples as_;
    const std::uint32_t rowsPerStrip_;
    const std::size_t fileRow_;
    const std::uint32_t strips_, window_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable ahead_, done_;
    std::uint32_t next_ = 0, written_ = 0;
    bool stopped_ = false;
    std::vector<std::thread> workers_;
};

void WriteTiff(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
               const FileMetadata& kept, const TiffSettings& s, bool withAlpha, bool associated,
               const StopToken& stop) {
    OutputFile file(path, stop);
    TiffWriter writer(file);
    TIFF* tif = writer.Tif();
    const std::uint64_t exif = s.Exif.empty() ? 0 : writer.WriteExif(s.Exif);
    const int colours = int(layout.ColourNames.size());
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    TiffShape shape;
    shape.Width = std::uint32_t(pixels.Width());
    shape.Channels = std::uint16_t(colours + (withAlpha ? 1 : 0));
    shape.Bits = floats ? 32 : layout.Type == SampleType::UInt16 ? 16 : 8;
    shape.Format = floats ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    shape.Photometric = colours == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    if (withAlpha) shape.Alpha = associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    shape.Compression = s.Compression;
    if (s.Compression == TiffDeflate || s.Compression == COMPRESSION_LZW) {
        shape.Predictor = floats ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;
    }
    const auto height = std::uint32_t(pixels.Height());
    SetShape(tif, shape, height, s.RowsPerStrip);
    SetTags(tif, kept);
    if (!s.Exif.empty()) TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);

    const WrittenSamples as{colours, withAlpha, layout.Type, associated};
    const std::size_t fileRow = std::size_t(shape.Width) * shape.Channels * (shape.Bits / 8u);
    const std::uint32_t strips = (height + s.RowsPerStrip - 1) / s.RowsPerStrip;
    const int threads = std::min<int>({int(std::thread::hardware_concurrency()), 16, int(strips)});
    if (s.Compression != COMPRESSION_NONE && threads > 1) {
        StripPipeline pipeline(shape, pixels, as, s.RowsPerStrip, fileRow, threads);
        if (!pipeline.WriteAll(tif)) writer.Fail();
    } else {
        // A strip at a time, converted into a buffer of its own: libtiff's predictors work
        // in the buffer they are given.
        std::vector<std::uint8_t> strip(fileRow * std::min(s.RowsPerStrip, height));
        std::vector<std::uint16_t> halves;
        for (std::uint32_t y0 = 0, index = 0; y0 < height; y0 += s.RowsPerStrip, ++index) {
            const std::uint32_t rows = std::min(s.RowsPerStrip, height - y0);
            StripSamples(pixels, as, y0, rows, fileRow, strip.data(), halves);
            if (TIFFWriteEncodedStrip(tif, index, strip.data(), tmsize_t(std::size_t(rows) * fileRow)) < 0) {
                writer.Fail();
            }
        }
    }
    writer.Finish();
    file.Commit();
}

// What a render's file holds, and how it is written; no settings: the library writes it.
struct TiffPlan {
    PixelLayout Layout;
    bool WithAlpha = false, Associated = false;
    FileMetadata Kept;
    std::optional<TiffSettings> Settings;
};

TiffPlan PlanFor(const Standin::HostImage& pixels, const PixelLayout& given) {
    TiffPlan plan;
    plan.Layout = LayoutForFormat(given, "tiff");
    const PixelLayout& layout = plan.Layout;
    plan.WithAlpha = layout.Alpha();
    plan.Associated = plan.WithAlpha && WritesAssociated("tiff", layout);
    plan.Kept = CarriedMetadata(layout, "tiff", layout.Type);
    const bool floats = layout.Type == SampleType::Half || layout.Type == SampleType::Float;
    const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
    // Integers of another depth than the host's are converted by the library itself.
    if (!floats && (layout.Type == SampleType::UInt8) != eight) return plan;
    // Half floats are written as floats; the library keeps their bit depth of 16 aside.
    const int bits = layout.Type == SampleType::UInt8 ? 8 : layout.Type == SampleType::Float ? 32 : 16;
    plan.Settings = SettingsFor(plan.Kept, layout, pixels, std::uint16_t(bits));
    return plan;
}

class Tiff final : public FileFormat {
public:
    std::string_view Name() const override { return "tiff"; }

    bool Claims(std::span<const std::uint8_t> head) const override {
        if (head.size() < 4) return false;
        const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
        const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
        return little || big;
    }

    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return nullptr;  // the image library says why
        const off_t size = lseek(fd, 0, SEEK_END);
        if (size <= 0) {
            close(fd);
            return nullptr;
        }
        auto file = std::make_unique<TiffInput>(path, fd, std::uint64_t(size), limits);
        if (!file->Open()) return nullptr;
        return file;
    }

    bool Writes(std::string_view extension) const override { return extension == "tif" || extension == "tiff"; }
    // A TIFF holds several frames, as pages; the library writes those (CreateFramesWriter).
    OutputFormat Output(std::string_view) const override { return OutputFormat{"tiff", true, false}; }

    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
               const StopToken& stop, const std::string& note) const override {
        const FileActivity writing(FileActivity::Writing, path);
        const TiffPlan plan = PlanFor(pixels, given);
        if (!plan.Settings) return TheImageLibrary().Write(path, pixels, given, stop, note);
        WriteTiff(path, pixels, plan.Layout, plan.Kept, *plan.Settings, plan.WithAlpha, plan.Associated, stop);
    }
};

}  // namespace

const FileFormat& TiffFormat() {
    static const Tiff format;
    return format;
}

bool TiffWritesItself(const Standin::HostImage& pixels, const PixelLayout& layout) {
    return PlanFor(pixels, layout).Settings.has_value();
}

}  // namespace Quivara::Cli::Files
