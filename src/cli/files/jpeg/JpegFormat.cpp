#include "JpegFormat.h"

#include "cli/files/Exif.h"
#include "cli/files/Formats.h"
#include "cli/files/FormatNames.h"
#include "cli/files/IccProfile.h"
#include "cli/files/InputChecks.h"
#include "cli/files/Iptc.h"
#include "cli/files/JpegQuality.h"
#include "cli/files/Xmp.h"
#include "cli/files/Metadata.h"
#include "cli/files/Note.h"  // CarriedMetadata
#include "cli/files/OutputFile.h"
#include "cli/files/Samples.h"
#include "cli/run/FatalSignals.h"

#include <fmt/format.h>

#include <cstdio>  // before jpeglib.h, which uses FILE without including it
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;

// More scans than any encoder writes (a progressive file has about ten); a file of
// thousands of tiny scans costs a full decode pass each.
constexpr int MaxScans = 1000;

// libjpeg reports errors by a longjmp out of its own frames. Every frame such a jump can
// cross is C's or one of the functions below marked "jump target", which hold nothing with
// a destructor: what must be freed lives in the caller, which turns the message kept here
// into an exception once the jump has landed.
struct Codec {
    jpeg_error_mgr Errors;  // first: libjpeg's error pointer is the codec's
    std::jmp_buf Jump;
    // The first message of the current step, as the library's reader keeps it: every
    // error, and a warning when it is the decoder's first (libjpeg reports only that one).
    char Message[JMSG_LENGTH_MAX];
    bool Said;
    bool TooManyScans;
    jpeg_progress_mgr Progress;
    // Writing: libjpeg's output buffer, emptied into the file.
    jpeg_destination_mgr Destination;
    OutputFile* Output;
    JOCTET* Buffer;
    std::size_t BufferBytes;
};

Codec* CodecOf(j_common_ptr c) { return reinterpret_cast<Codec*>(c->err); }

void Keep(j_common_ptr c) {
    Codec* codec = CodecOf(c);
    if (codec->Said) return;
    (*c->err->format_message)(c, codec->Message);
    codec->Said = true;
}

[[noreturn]] void OnError(j_common_ptr c) {
    Keep(c);
    std::longjmp(CodecOf(c)->Jump, 1);
}

// libjpeg's own rule for warnings (msg_level -1): only the first is shown; trace messages
// never are.
void OnMessage(j_common_ptr c, int level) {
    if (level >= 0) return;
    if (c->err->num_warnings == 0) Keep(c);
    c->err->num_warnings++;
}

void OnProgress(j_common_ptr c) {
    if (!c->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= MaxScans) return;
    Codec* codec = CodecOf(c);
    codec->TooManyScans = true;
    std::longjmp(codec->Jump, 1);
}

void InitCodec(Codec& codec) {
    std::memset(&codec, 0, sizeof codec);
    jpeg_std_error(&codec.Errors);
    codec.Errors.error_exit = OnError;
    codec.Errors.emit_message = OnMessage;
    codec.Progress.progress_monitor = OnProgress;
}

// A new step: its first message is the one that counts.
void Clear(Codec& codec) {
    codec.Said = false;
    codec.Message[0] = '\0';
}

std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// How the library's C string comparison of a marker's data with `literal` ends: equal,
// different, or reading on past the marker's end.
enum class Compared { Equal, Differs, Past };

Compared CompareCString(std::string_view data, std::string_view literal) {
    for (std::size_t i = 0; i <= literal.size(); ++i) {
        if (i >= data.size()) return Compared::Past;
        if (data[i] != (i < literal.size() ? literal[i] : '\0')) return Compared::Differs;
    }
    return Compared::Equal;
}

// The IPTC records of an APP13 image-resource block, as the library reads them: the
// block's identifier, then one "8BIM" resource that must be 0x0404, its name taken to be
// empty, and only the low 16 bits of its size. False: the records run past the marker, which the library reads on
// into whatever memory follows.
bool ReadIptc(std::span<const std::uint8_t> marker, FileMetadata& m, std::vector<std::uint8_t>& records) {
    constexpr std::string_view id = QUIVARA_JPEG_RESOURCES_ID;
    constexpr std::size_t head = id.size() + 1;  // the identifier and its NUL
    const std::string_view data(reinterpret_cast<const char*>(marker.data()), marker.size());
    const Compared c = CompareCString(data, id);
    if (c != Compared::Equal) return c == Compared::Differs;
    if (data.size() < head + 12) return false;
    if (data.substr(head, 4) != "8BIM") return true;
    const std::uint8_t* p = marker.data() + head + 4;
    if ((p[0] << 8 | p[1]) != 0x0404) return true;
    const std::size_t size = std::size_t(p[6] << 8 | p[7]);
    const std::size_t start = head + 12;
    if (start + size > marker.size()) return false;
    if (!Iptc::Decode(marker.subspan(start, size), m)) return false;
    records.assign(marker.data() + start, marker.data() + start + size);
    return true;
}

// ---- Reading ----------------------------------------------------------------------------

// The 4:x:x name the library gives a colour file by its first component's sampling, where
// the other two are whole.
const char* SubsamplingOf(const jpeg_decompress_struct& d) {
    if (d.num_components < 3) return nullptr;
    for (int c = 1; c < 3; ++c) {
        if (d.comp_info[c].h_samp_factor != 1 || d.comp_info[c].v_samp_factor != 1) return nullptr;
    }
    const int h = d.comp_info[0].h_samp_factor, v = d.comp_info[0].v_samp_factor;
    if (h == 1 && v == 1) return "4:4:4";
    if (h == 2 && v == 1) return "4:2:2";
    if (h == 2 && v == 2) return "4:2:0";
    if (h == 4 && v == 1) return "4:1:1";
    return nullptr;
}

// CMYK and YCCK files as the library gives them: R = C * K, G = M * K, B = Y * K, in
// floats, rounded (the samples as libjpeg stores such files' inverted inks). A table, built once.
const std::uint8_t* InkTable() {
    static const std::unique_ptr<std::uint8_t[]> table = [] {
        auto t = std::make_unique<std::uint8_t[]>(256 * 256);
        for (int c = 0; c < 256; ++c) {
            for (int k = 0; k < 256; ++k) {
                const float v = (float(c) / 255.0f) * (float(k) / 255.0f);
                t[std::size_t(c * 256 + k)] = std::uint8_t(int(v * 255.0f + 0.5f));
            }
        }
        return t;
    }();
    return table.get();
}

enum class Colour { Grey, Rgb, Inks };

// The quality the first component's table says the file was encoded at (the luminance's,
// in a colour file); 0 when the header gave it no table.
int QualityOf(const jpeg_decompress_struct& d) {
    const int slot = d.num_components > 0 ? d.comp_info[0].quant_tbl_no : 0;
    const JQUANT_TBL* table = slot >= 0 && slot < NUM_QUANT_TBLS ? d.quant_tbl_ptrs[slot] : nullptr;
    if (table == nullptr) return 0;
    std::uint16_t natural[DCTSIZE2];
    std::copy(std::begin(table->quantval), std::end(table->quantval), natural);
    return EstimateJpegQuality(natural);
}

// Jump target: the header, up to the first scan, with the markers the library reads
// saved. False: libjpeg failed.
bool ReadHeader(j_decompress_ptr d, Codec& codec, std::FILE* file, std::uint64_t memory, int& result) {
    if (setjmp(codec.Jump) != 0) return false;
    d->progress = &codec.Progress;
    // libjpeg's own ceiling for its image-sized buffers (a progressive file's coefficients).
    d->mem->max_memory_to_use = long(std::min<std::uint64_t>(memory, std::uint64_t(LONG_MAX)));
    jpeg_stdio_src(d, file);
    for (const int marker : {int(JPEG_COM), JPEG_APP0 + 1, JPEG_APP0 + 2, JPEG_APP0 + 13}) {
        jpeg_save_markers(d, marker, 0xffff);
    }
    result = jpeg_read_header(d, FALSE);
    return true;
}

// Jump target: the decoder set up, which reads every scan of a file of several.
bool StartDecompress(j_decompress_ptr d, Codec& codec, J_COLOR_SPACE out) {
    if (setjmp(codec.Jump) != 0) return false;
    d->out_color_space = out;
    // The library's settings, libjpeg's defaults: the accurate integer DCT, fancy upsampling
    // and, for progressive files, block smoothing.
    d->dct_method = JDCT_ISLOW;
    d->do_fancy_upsampling = TRUE;
    d->do_block_smoothing = TRUE;
    jpeg_start_decompress(d);
    return true;
}

// Jump target: the pixels, a few rows at a time straight into the host's rows.
bool ReadRows(j_decompress_ptr d, Codec& codec, HostRowFiller& fill, Colour colour) {
    if (setjmp(codec.Jump) != 0) return false;
    const std::uint8_t* inks = colour == Colour::Inks ? InkTable() : nullptr;
    const JDIMENSION w = d->output_width;
    while (d->output_scanline < d->output_height) {
        const JDIMENSION y = d->output_scanline;
        JSAMPROW rows[4];
        const JDIMENSION n = std::min<JDIMENSION>(4, d->output_height - y);
        for (JDIMENSION k = 0; k < n; ++k) rows[k] = fill.Row(std::int32_t(y + k));
        const JDIMENSION got = jpeg_read_scanlines(d, rows, n);
        if (got == 0) return false;  // a source that suspends, which a file never does
        for (JDIMENSION k = 0; k < got; ++k) {
            if (inks != nullptr) {
                std::uint8_t* p = rows[k];
                for (JDIMENSION x = 0; x < w; ++x, p += 4) {
                    const std::size_t ink = p[3];
                    p[0] = inks[std::size_t(p[0]) * 256 + ink];
                    p[1] = inks[std::size_t(p[1]) * 256 + ink];
                    p[2] = inks[std::size_t(p[2]) * 256 + ink];
                }
            }
            fill.Done(std::int32_t(y + k));
        }
    }
    return true;
}

// What the markers say, in the library's order: each saved marker as it comes (Exif,
// IPTC, the comment), then the JFIF density, then the profile. False: the file holds what
// only the library reads as it does.
bool ReadMarkers(const jpeg_decompress_struct& d, FileMetadata& m) {
    std::vector<std::uint8_t> iptc;
    struct Chunk {
        int Sequence;
        std::span<const std::uint8_t> Data;
    };
    std::vector<Chunk> profile;
    int profileChunks = 0;
    bool profileBroken = false;
    constexpr std::string_view xmp = QUIVARA_JPEG_XMP_ID;
    bool sawXmp = false;
    for (jpeg_saved_marker_ptr p = d.marker_list; p != nullptr; p = p->next) {
        const std::span<const std::uint8_t> data(p->data, p->data_length);
        const std::string_view text(reinterpret_cast<const char*>(p->data), p->data_length);
        if (p->marker == JPEG_APP0 + 1) {
            const Compared exif = CompareCString(text, "Exif");
            if (exif == Compared::Past) return false;  // what the library's comparisons read past
            if (exif == Compared::Equal) {
                if (text.size() < 6) return false;  // the library's length less 6 wraps
                // After a packet, the Exif block's values would meet the packet's, which
                // the library settles its own way.
                if (sawXmp) return false;
                const std::span<const std::uint8_t> block = data.subspan(6);
                if (Exif::Decode(block, m).LibraryOnly) return false;
                m.SetBlob(std::string(ExifBlockName), block);
                continue;
            }
            const Compared packet = CompareCString(text, xmp);
            if (packet == Compared::Past) return false;
            if (packet == Compared::Equal) {
                // The library decodes the marker whole, its namespace too.
                if (Xmp::Decode(text, m).LibraryOnly) return false;
                m.SetBlob(std::string(XmpPacketName), data.subspan(xmp.size() + 1));
                sawXmp = true;
            }
        } else if (p->marker == JPEG_APP0 + 13) {
            std::vector<std::uint8_t> records;
            if (!ReadIptc(data, m, records)) return false;
            iptc.insert(iptc.end(), records.begin(), records.end());
        } else if (p->marker == JPEG_COM) {
            if (FindIgnoringCase(m, "ImageDescription", ValueType::Base::String) == nullptr) {
                SetIgnoringCase(m, MetaValue{"ImageDescription", ValueType{ValueType::Base::String}, {},
                                             {std::string(UpToNul(text))}});
            }
        } else if (p->marker == JPEG_APP0 + 2) {
            const Compared c = CompareCString(text, "ICC_PROFILE");
            if (c == Compared::Differs) continue;
            if (c == Compared::Past || text.size() < 14) return false;  // the library reads on
            const int sequence = data[12], chunks = data[13];
            if (profileChunks == 0) profileChunks = chunks;
            if (chunks != profileChunks || sequence == 0 || sequence > profileChunks) profileBroken = true;
            for (const Chunk& k : profile) profileBroken = profileBroken || k.Sequence == sequence;
            profile.push_back(Chunk{sequence, data.subspan(14)});
        }
    }
    // What the steps below look up by their exact names, the library finds whatever the
    // case: a packet's value of such a name in another case is the library's to settle.
    for (const MetaValue& v : m.Values) {
        constexpr std::string_view exact[] = {"XResolution", "YResolution", "ResolutionUnit", "PixelAspectRatio",
                                              IccProfileName, IptcBlockName};
        for (const std::string_view n : exact) {
            if (v.Name != n && EqualsIgnoringCase(v.Name, n)) return false;
        }
        if (v.Name.size() >= 11 && EqualsIgnoringCase(std::string_view(v.Name).substr(0, 11), "ICCProfile:")) return false;
    }
    // The density: JFIF's where it gives both (and the resolution itself only past 1,
    // below which it only tells the pixels' shape), else the Exif resolution's; the pixel
    // aspect ratio as the library reckons it, x over y.
    float xd = m.Float("XResolution").value_or(0.0f), yd = m.Float("YResolution").value_or(0.0f);
    if (d.X_density != 0 && d.Y_density != 0) {
        xd = float(d.X_density);
        yd = float(d.Y_density);
        if (xd > 1 && yd > 1) {
            m.SetFloat("XResolution", xd);
            m.SetFloat("YResolution", yd);
        }
    }
    if (xd != 0 && yd != 0) {
        const float aspect = xd / yd;
        if (aspect != 1.0f) m.SetFloat("PixelAspectRatio", aspect);
    }
    if (m.Find("XResolution") != nullptr) {
        if (d.density_unit == 0) m.SetString("ResolutionUnit", "none");
        if (d.density_unit == 1) m.SetString("ResolutionUnit", "in");
        if (d.density_unit == 2) m.SetString("ResolutionUnit", "cm");
    }
    // The profile, from chunks numbered 1 to N, each once; else none.
    if (profileChunks > 0 && !profileBroken && int(profile.size()) == profileChunks) {
        std::sort(profile.begin(), profile.end(), [](const Chunk& a, const Chunk& b) { return a.Sequence < b.Sequence; });
        std::vector<std::uint8_t> bytes;
        for (const Chunk& c : profile) bytes.insert(bytes.end(), c.Data.begin(), c.Data.end());
        if (!bytes.empty() && !AddIccProfile(bytes, m)) return false;
    }
    if (!iptc.empty()) m.SetBlob(std::string(IptcBlockName), iptc);
    return true;
}

class JpegFile final : public InputFile {
public:
    JpegFile(std::string path, std::FILE* file, std::uint64_t fileBytes, const ReadLimits& limits)
        : path_(std::move(path)), file_(file), fileBytes_(fileBytes), limits_(limits) {
        InitCodec(codec_);
        decoder_.err = &codec_.Errors;
        // Out of memory is the only error jpeg_create_decompress has.
        if (!Create(decoder_, codec_)) {
            std::fclose(file_);
            throw std::bad_alloc();
        }
    }
    ~JpegFile() override {
        jpeg_destroy_decompress(&decoder_);
        std::fclose(file_);
    }
    JpegFile(const JpegFile&) = delete;
    JpegFile& operator=(const JpegFile&) = delete;

    // False: a file for the library to read.
    bool Open() {
        int result = 0;
        Clear(codec_);
        if (!ReadHeader(&decoder_, codec_, file_, limits_.MemoryBytes, result)) Fail("not a readable image");
        if (result != JPEG_HEADER_OK) {
            // The library's own words, after whatever libjpeg said first.
            if (codec_.Said) Fail("not a readable image");
            throw std::runtime_error(fmt::format("{}: not a readable image: Bad JPEG header for \"{}\"", path_, path_));
        }
        const jpeg_decompress_struct& d = decoder_;
        J_COLOR_SPACE out;
        int channels = 3;
        if (d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1) {
            colour_ = Colour::Grey;
            out = JCS_GRAYSCALE;
            channels = 1;
        } else if ((d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_RGB) && d.num_components == 3) {
            colour_ = Colour::Rgb;
            out = JCS_EXT_RGBX;  // straight into the host's pixels, X its alpha
        } else if ((d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) && d.num_components == 4) {
            colour_ = Colour::Inks;
            out = JCS_CMYK;
        } else {
            return false;
        }
        const std::int64_t w = d.image_width, h = d.image_height;
        if (!WithinSampleReach(w, h)) throw std::runtime_error(fmt::format("{}: {}", path_, SampleReachRefusal(w, h)));
        CheckDeclaredPixels(path_, DeclaredPixels{w, h, channels, 8}, Packing::Compressed, fileBytes_, ReadBytes(),
                            limits_);
        if (!StartDecompress(&decoder_, codec_, out)) {
            if (codec_.TooManyScans) {
                throw std::runtime_error(fmt::format("{}: not a readable image: its JPEG data has more than {} scans: "
                                                     "the file is damaged",
                                                     path_, MaxScans));
            }
            Fail("not a readable image");
        }
        // What libjpeg warned of so far is the library's to forget: its reader's messages
        // are cleared once the file is open (a progressive file's scans are all read by now).
        Clear(codec_);

        auto metadata = std::make_shared<FileMetadata>();
        FileMetadata& m = *metadata;
        m.SetString("oiio:ColorSpace", "sRGB");
        if (d.jpeg_color_space == JCS_CMYK) m.SetString("jpeg:ColorSpace", "CMYK");
        if (d.jpeg_color_space == JCS_YCCK) m.SetString("jpeg:ColorSpace", "YCbCrK");
        if (const char* s = SubsamplingOf(d)) m.SetString("jpeg:subsampling", s);
        if (!ReadMarkers(d, m)) return false;

        PixelLayout& l = info_.Layout;
        l.Format = "jpeg";
        l.ColourNames = channels == 1 ? std::vector<std::string>{"Y"} : std::vector<std::string>{"R", "G", "B"};
        l.AlphaName = "";
        l.AssociatedAlpha = false;
        l.Type = SampleType::UInt8;
        l.Quality = QualityOf(d);
        l.Data = {0, 0, std::int32_t(w), std::int32_t(h)};
        l.Display = l.Data;
        l.Metadata = std::move(metadata);
        pick_ = PickChannels(l.ColourNames, -1);
        return true;
    }

    const ImageFileInfo& Info() const override { return info_; }

    LoadedImage Read() override {
        const jpeg_decompress_struct& d = decoder_;
        CheckReadMemory(path_, d.output_width, d.output_height, ReadBytes(), limits_);
        LoadedImage loaded;
        loaded.Layout = info_.Layout;
        loaded.Pixels = Standin::HostImage(std::int32_t(d.output_width), std::int32_t(d.output_height),
                                           Standin::Depth::Bits8);
        const bool grey = colour_ == Colour::Grey;
        HostRowFiller fill(loaded.Pixels, pick_, std::vector<StoredSample>(grey ? 1 : 3, StoredSample::UInt8), false,
                           grey ? HostRowFiller::Packed : HostRowFiller::Strided);
        // Grey packed from each row's start, colour at the host's own pixels.
        if (!fill.InPlace() || (!grey && fill.PixelStride() != 4)) {
            throw std::logic_error("a JPEG layout that does not decode in place");
        }
        Clear(codec_);
        const bool ok = ReadRows(&decoder_, codec_, fill, colour_);
        if (!ok && codec_.TooManyScans) {
            throw std::runtime_error(
                fmt::format("{}: could not be read: its JPEG data has more than {} scans: the file is damaged", path_,
                            MaxScans));
        }
        if (!ok || codec_.Said) Fail("could not be read");
        return loaded;
    }

private:
    // Jump target: out of memory is all jpeg_create_decompress can fail with.
    static bool Create(jpeg_decompress_struct& d, Codec& codec) {
        if (setjmp(codec.Jump) != 0) return false;
        jpeg_create_decompress(&d);
        return true;
    }

    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(fmt::format("{}: {}: JPEG error: {} (\"{}\")", path_, what,
                                             codec_.Said ? codec_.Message : "unknown error", path_));
    }

    // The host image, and libjpeg's buffers: a file of several scans keeps every
    // coefficient of the image, the rest a few rows of each component.
    std::uint64_t ReadBytes() const {
        const jpeg_decompress_struct& d = decoder_;
        const std::uint64_t w = d.image_width, h = d.image_height;
        std::uint64_t bytes = w * h * 4 + (std::uint64_t{64} << 10);
        for (int c = 0; c < d.num_components; ++c) {
            const jpeg_component_info& k = d.comp_info[c];
            const std::uint64_t bw = std::uint64_t(k.width_in_blocks) + std::uint64_t(k.h_samp_factor);
            const std::uint64_t bh = std::uint64_t(k.height_in_blocks) + std::uint64_t(k.v_samp_factor);
            if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&d))) bytes += bw * bh * sizeof(JBLOCK);
            bytes += bw * 8 * std::uint64_t(d.max_v_samp_factor) * 8 * 3;
        }
        return bytes;
    }

    std::string path_;
    std::FILE* file_;
    std::uint64_t fileBytes_;
    ReadLimits limits_;
    Codec codec_;
    jpeg_decompress_struct decoder_{};
    Colour colour_ = Colour::Rgb;
    ChannelPick pick_;
    ImageFileInfo info_;
};

// ---- Writing ----------------------------------------------------------------------------

void InitDestination(j_compress_ptr c) {
    Codec* codec = CodecOf(reinterpret_cast<j_common_ptr>(c));
    codec->Destination.next_output_byte = codec->Buffer;
    codec->Destination.free_in_buffer = codec->BufferBytes;
}

boolean EmptyBuffer(j_compress_ptr c) {
    // A failed write is kept by the file and reported when it closes.
    Codec* codec = CodecOf(reinterpret_cast<j_common_ptr>(c));
    codec->Output->Write(codec->Buffer, codec->BufferBytes);
    InitDestination(c);
    return TRUE;
}

void TermDestination(j_compress_ptr c) {
    Codec* codec = CodecOf(reinterpret_cast<j_common_ptr>(c));
    codec->Output->Write(codec->Buffer, codec->BufferBytes - codec->Destination.free_in_buffer);
}

// The names whose values the library's writer encodes, with the spelling its tables give
// them: its look-ups ignore case and take the first value that matches.
std::optional<std::string_view> TableSpelling(std::string_view name) {
    for (const Exif::Tag& t : Exif::Tags()) {
        if (EqualsIgnoringCase(t.Name, name)) return std::string_view(t.Name);
    }
    for (const Iptc::Dataset& d : Iptc::Datasets()) {
        if (EqualsIgnoringCase(d.Name, name)) return std::string_view(d.Name);
        if (d.Alias != nullptr && EqualsIgnoringCase(d.Alias, name)) return std::string_view(d.Alias);
    }
    return std::nullopt;
}

// Whether the library's writer looks at a value of this name at all (ignoring case, as its
// look-ups do): its Exif, IPTC and XMP tables and its own settings. It leaves any other out.
bool WriterReads(std::string_view name) {
    const auto starts = [&](std::string_view prefix) {
        return name.size() >= prefix.size() && EqualsIgnoringCase(name.substr(0, prefix.size()), prefix);
    };
    if (TableSpelling(name) || Xmp::Encodes(name)) return true;
    for (const std::string_view prefix : {"jpeg:", "oiio:", "ICCProfile", "Compression", "thumbnail"}) {
        if (starts(prefix)) return true;
    }
    for (const std::string_view n : {"XResolution", "YResolution", "ResolutionUnit", "PixelAspectRatio"}) {
        if (EqualsIgnoringCase(name, n)) return true;
    }
    return false;
}

// The values this writer puts where the library's writer does, as it does (the tests hold
// each to the library's file); a render with any other is the library's to write. Of some
// names only the types the readers give are: the library reads a resolution given as a
// string as a number and one given as an integer as none, writes IPTC records of numbers
// in its own notation, and reads as many floats as a rational tag has from a shorter value.
bool Handled(const MetaValue& v) {
    using B = ValueType::Base;
    const std::string_view name = v.Name;
    const bool scalarFloat = v.Type.Element == B::Float && v.Type.Aggregate == 1 && v.Type.Count == 1;
    if (name == "XResolution" || name == "YResolution" || name == "PixelAspectRatio") return scalarFloat;
    if (Iptc::DatasetNamed(name) != nullptr) return v.Type.Element == B::String;
    if (const Exif::Tag* tag = Exif::TagNamed(name)) {
        const bool rational = tag->Type == Exif::FieldType::Rational || tag->Type == Exif::FieldType::SRational;
        return !rational || v.Type.Element != B::Float || v.Type.Aggregate != 1 || v.Type.Count >= tag->Count;
    }
    if (name.starts_with("ICCProfile")) return true;  // the profile and what it says of itself
    if (Xmp::Encodes(name)) {
        const bool scalar = v.Type.Count == 1 && !v.Type.Array && v.Type.Aggregate == 1;
        return scalar && (v.Type.Element == B::String || v.Type.Element == B::Int32 || v.Type.Element == B::Float);
    }
    // Values the library's writer leaves out, as the tests show: the other formats' texts
    // and names (a PNG's, a TIFF's) that JPEG has no place for.
    constexpr std::string_view others[] = {"oiio:ColorSpace", "oiio:Gamma",    "jpeg:subsampling", "jpeg:ColorSpace",
                                           ExifBlockName,     IptcBlockName,   "DocumentName",     "HostComputer",
                                           "Comment",         "Title",         "Source",           "Disclaimer",
                                           "Warning",         "Creation Time", "Description",      "planarconfig",
                                           "screenWindowCenter", "screenWindowWidth"};
    return std::find(std::begin(others), std::end(others), name) != std::end(others) || !WriterReads(name);
}

// The kept values as the library's encoders find them: a value named as a table names a
// tag or dataset but for case takes the table's spelling, and of several that match one
// name only the first counts.
FileMetadata AsTheEncodersFindThem(const FileMetadata& kept) {
    FileMetadata found;
    for (const MetaValue& v : kept.Values) {
        const std::optional<std::string_view> spelling = TableSpelling(v.Name);
        if (!spelling) {
            found.Values.push_back(v);
            continue;
        }
        if (FindIgnoringCase(found, *spelling) != nullptr) continue;
        MetaValue renamed = v;
        renamed.Name = std::string(*spelling);
        found.Values.push_back(std::move(renamed));
    }
    return found;
}

// The JFIF density the library's writer gives: the resolution where there is one (either
// standing for both), shaped by the pixel aspect ratio where one is given (y = x / aspect,
// or x = y * aspect), 72 by 72 shaped by it where only the ratio is; each rounded and held
// to 1..65535.
struct Density {
    UINT8 Unit = 0;
    UINT16 X = 1, Y = 1;
};

UINT16 DensityValue(float v) {
    if (!(v >= 1.0f)) return 1;  // NaN too
    if (v >= 65535.0f) return 65535;
    return UINT16(int(v + 0.5f));
}

Density DensityOf(const FileMetadata& kept) {
    Density d;
    const std::string unit = kept.String("ResolutionUnit").value_or("");
    if (EqualsIgnoringCase(unit, "in")) d.Unit = 1;
    if (EqualsIgnoringCase(unit, "cm")) d.Unit = 2;
    float x = kept.Float("XResolution").value_or(0.0f), y = kept.Float("YResolution").value_or(0.0f);
    const float aspect = kept.Float("PixelAspectRatio").value_or(0.0f);
    if (!(aspect > 0.0f)) {
        if (!(x > 0.0f)) x = y;
        if (!(y > 0.0f)) y = x;
        if (!(x > 0.0f)) return d;
    } else if (!(x > 0.0f) && !(y > 0.0f)) {
        if (aspect >= 1.0f) {
            x = 72.0f;
            y = x * aspect;
        } else {
            y = 72.0f;
            x = y * aspect;
        }
    } else if (!(x > 0.0f)) {
        x = y * aspect;
    } else {
        y = x / aspect;
    }
    d.X = DensityValue(x);
    d.Y = DensityValue(y);
    return d;
}

struct WriteJob {
    const Standin::HostImage* Pixels;
    int Components;
    int Quality;  // 1 to 100
    const char* Subsampling;  // "4:4:4" and the like; null: libjpeg's default (4:2:0)
    Density Jfif;
    const std::vector<std::uint8_t>* Comment;  // with its NUL; empty: none
    const std::vector<std::uint8_t>* Exif;
    const std::vector<std::uint8_t>* Iptc;
    const std::vector<std::uint8_t>* Xmp;  // the APP1 marker's data; empty: none
    std::span<const std::uint8_t> Profile;
    std::uint8_t* Scratch;  // a row of the file's samples, where the host's row is not one
    const StopToken* Stop;
};

void SetSampling(jpeg_compress_struct& c, const char* subsampling) {
    if (subsampling == nullptr) return;
    const std::string_view s = subsampling;
    const int h = s == "4:4:4" ? 1 : s == "4:2:2" ? 2 : s == "4:2:0" ? 2 : s == "4:1:1" ? 4 : 0;
    if (h == 0) return;
    jpeg_set_colorspace(&c, c.jpeg_color_space);
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = s == "4:2:0" ? 2 : 1;
    for (int k = 1; k < 3; ++k) c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
}

// Jump target: the file from its header to its end.
bool WriteJpeg(j_compress_ptr c, Codec& codec, const WriteJob& job) {
    if (setjmp(codec.Jump) != 0) return false;
    codec.Destination.init_destination = InitDestination;
    codec.Destination.empty_output_buffer = EmptyBuffer;
    codec.Destination.term_destination = TermDestination;
    c->dest = &codec.Destination;
    const Standin::HostImage& pixels = *job.Pixels;
    c->image_width = JDIMENSION(pixels.Width());
    c->image_height = JDIMENSION(pixels.Height());
    const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
    const bool grey = job.Components == 1;
    // The host's own 8-bit pixels go in as they are, their alpha skipped.
    c->input_components = grey ? 1 : eight ? 4 : 3;
    c->in_color_space = grey ? JCS_GRAYSCALE : eight ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_set_defaults(c);
    jpeg_set_quality(c, job.Quality, TRUE);
    if (!grey) SetSampling(*c, job.Subsampling);
    c->write_JFIF_header = TRUE;
    c->density_unit = job.Jfif.Unit;
    c->X_density = job.Jfif.X;
    c->Y_density = job.Jfif.Y;
    jpeg_start_compress(c, TRUE);
    // In the library's order: the comment, Exif, IPTC, XMP, the profile.
    if (!job.Comment->empty()) jpeg_write_marker(c, JPEG_COM, job.Comment->data(), unsigned(job.Comment->size()));
    jpeg_write_marker(c, JPEG_APP0 + 1, job.Exif->data(), unsigned(job.Exif->size()));
    if (!job.Iptc->empty()) jpeg_write_marker(c, JPEG_APP0 + 13, job.Iptc->data(), unsigned(job.Iptc->size()));
    if (!job.Xmp->empty()) jpeg_write_marker(c, JPEG_APP0 + 1, job.Xmp->data(), unsigned(job.Xmp->size()));
    if (!job.Profile.empty()) {
        // In chunks of 65519 bytes behind their 14-byte header, each chunk taken from the
        // profile where the library's writer takes it: at its own length times its index,
        // which misplaces a last chunk shorter than the others, as the library does.
        constexpr std::size_t most = 65519;
        const std::size_t total = job.Profile.size();
        const int chunks = int((total + most - 1) / most);
        std::size_t left = total;
        for (int i = 1; left > 0; ++i) {
            const std::size_t n = std::min(left, most);
            left -= n;
            std::memcpy(job.Scratch, "ICC_PROFILE\0", 12);
            job.Scratch[12] = JOCTET(i);
            job.Scratch[13] = JOCTET(chunks);
            std::memcpy(job.Scratch + 14, job.Profile.data() + n * std::size_t(i - 1), n);
            jpeg_write_marker(c, JPEG_APP0 + 2, job.Scratch, unsigned(14 + n));
        }
    }
    const std::int32_t w = pixels.Width();
    for (std::int32_t y = 0; y < pixels.Height(); ++y) {
        JSAMPROW row;
        if (eight && !grey) {
            row = const_cast<JSAMPROW>(pixels.Row<std::uint8_t>(y));
        } else if (eight) {
            const Pixel8* p = pixels.Row<Pixel8>(y);
            for (std::int32_t x = 0; x < w; ++x) job.Scratch[x] = p[x].Red;
            row = job.Scratch;
        } else {
            // 16-bit samples to 8 as the library converts them: rounded, (v + 128) / 257.
            const Pixel16* p = pixels.Row<Pixel16>(y);
            std::uint8_t* o = job.Scratch;
            for (std::int32_t x = 0; x < w; ++x) {
                *o++ = std::uint8_t((p[x].Red + 128u) / 257u);
                if (grey) continue;
                *o++ = std::uint8_t((p[x].Green + 128u) / 257u);
                *o++ = std::uint8_t((p[x].Blue + 128u) / 257u);
            }
            row = job.Scratch;
        }
        jpeg_write_scanlines(c, &row, 1);
        if (codec.Output->Failed() || job.Stop->Requested()) return true;  // reported by the file
    }
    jpeg_finish_compress(c);
    return true;
}

// Jump target: out of memory is all jpeg_create_compress can fail with.
bool CreateCompress(jpeg_compress_struct& c, Codec& codec) {
    if (setjmp(codec.Jump) != 0) return false;
    jpeg_create_compress(&c);
    return true;
}

class Jpeg final : public FileFormat {
public:
    std::string_view Name() const override { return "jpeg"; }

    bool Claims(std::span<const std::uint8_t> head) const override {
        return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    }

    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        std::uint64_t bytes = 0;
        std::FILE* f = OpenToRead(path, bytes, std::size_t{1} << 16);
        if (f == nullptr) return nullptr;  // the image library says why
        auto file = std::make_unique<JpegFile>(path, f, bytes, limits);
        if (!file->Open()) return nullptr;
        return file;
    }

    bool Writes(std::string_view extension) const override {
        constexpr std::string_view names[] = {"jpg", "jpe", "jpeg", "jif", "jfif", "jfi"};
        return std::find(std::begin(names), std::end(names), extension) != std::end(names);
    }
    OutputFormat Output(std::string_view) const override {
        OutputFormat f{"jpeg", false, false};
        f.HoldsAlpha = f.HoldsDeep = false;
        return f;
    }

    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
               const StopToken& stop, const std::string& note) const override {
        const PixelLayout layout = LayoutForFormat(given, "jpeg");
        FileMetadata kept = AsTheEncodersFindThem(CarriedMetadata(layout, "jpeg", layout.Type));
        if (!std::all_of(kept.Values.begin(), kept.Values.end(), Handled)) {
            return TheImageLibrary().Write(path, pixels, given, stop, note);
        }
        const FileActivity writing(FileActivity::Writing, path);
        // The library's writer says sRGB in the Exif colour space.
        if (const auto cs = kept.String("oiio:ColorSpace"); cs && EqualsIgnoringCase(*cs, "sRGB")) {
            kept.SetInt("Exif:ColorSpace", 1);
        }
        WriteJob job{};
        job.Pixels = &pixels;
        job.Components = layout.ColourNames.size() == 1 ? 1 : 3;
        job.Quality = JpegQualityOf(layout);
        const std::optional<std::string> subsampling = kept.String("jpeg:subsampling");
        job.Subsampling = subsampling ? subsampling->c_str() : nullptr;
        job.Jfif = DensityOf(kept);
        std::vector<std::uint8_t> comment;
        if (const auto description = kept.String("ImageDescription"); description && !description->empty()) {
            const std::string_view text = UpToNul(*description);
            comment.assign(text.begin(), text.end());
            comment.push_back(0);
        }
        std::vector<std::uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
        std::vector<std::uint8_t> block = Exif::Encode(kept);
        if (block.empty()) block = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // an empty first directory
        exif.insert(exif.end(), block.begin(), block.end());
        std::vector<std::uint8_t> iptc = Iptc::Encode(kept);
        if (!iptc.empty()) {
            const std::size_t n = iptc.size();
            // The block's identifier and its NUL, then one 0x0404 resource with an empty name.
            constexpr std::string_view head(QUIVARA_JPEG_RESOURCES_ID "\0" "8BIM\x04\x04\0\0\0\0",
                                            sizeof QUIVARA_JPEG_RESOURCES_ID + 10);
            std::vector<std::uint8_t> marker(head.begin(), head.end());
            marker.push_back(std::uint8_t(n >> 8 & 0xff));
            marker.push_back(std::uint8_t(n & 0xff));
            marker.insert(marker.end(), iptc.begin(), iptc.end());
            iptc = std::move(marker);
        }
        std::vector<std::uint8_t> xmp;
        if (const std::string packet = Xmp::Encode(kept); !packet.empty()) {
            constexpr std::string_view ns = QUIVARA_JPEG_XMP_ID;
            xmp.assign(ns.begin(), ns.end());
            xmp.push_back(0);
            xmp.insert(xmp.end(), packet.begin(), packet.end());
        }
        // Markers past libjpeg's 65533 bytes are the library's to fail or cut.
        if (exif.size() > 65533 || iptc.size() > 65533 || comment.size() > 65533 || xmp.size() > 65533) {
            return TheImageLibrary().Write(path, pixels, given, stop, note);
        }
        job.Comment = &comment;
        job.Exif = &exif;
        job.Iptc = &iptc;
        job.Xmp = &xmp;
        if (const auto profile = kept.Blob(IccProfileName)) job.Profile = *profile;
        std::vector<std::uint8_t> scratch(std::max<std::size_t>(std::size_t(pixels.Width()) * 3, 65536));
        job.Scratch = scratch.data();
        job.Stop = &stop;

        OutputFile file(path, stop);
        Codec codec;
        InitCodec(codec);
        std::vector<JOCTET> buffer(std::size_t{1} << 16);
        codec.Output = &file;
        codec.Buffer = buffer.data();
        codec.BufferBytes = buffer.size();
        jpeg_compress_struct c{};
        c.err = &codec.Errors;
        if (!CreateCompress(c, codec)) file.Fail("out of memory");
        const bool ok = WriteJpeg(&c, codec, job);
        jpeg_destroy_compress(&c);
        if (!ok) file.Fail(codec.Said ? codec.Message : "libjpeg failed");
        file.Commit();
    }
};

}  // namespace

const FileFormat& JpegFormat() {
    static const Jpeg format;
    return format;
}

}  // namespace Quivara::Cli::Files
