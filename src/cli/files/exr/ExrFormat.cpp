// OpenEXR through the OpenEXR library: the header first walked by hand (the sizes the
// library would trust), then parsed by the library's core with its size limits, then read
// by its C++ interface, whose decoder writes straight into the host's rows on the library's
// threads; and written as a scanline file through a stream over the checked output file.
#include "ExrFormat.h"

#include "ExrHeader.h"
#include "ExrHeaderWalk.h"
#include "cli/files/InputChecks.h"
#include "cli/files/Note.h"
#include "cli/files/OutputFile.h"
#include "cli/files/Samples.h"
#include "cli/run/FatalSignals.h"

#include <Imath/half.h>
#include <OpenEXR/IexBaseExc.h>
#include <OpenEXR/IlmThreadPool.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/ImfTiledInputPart.h>
#include <OpenEXR/openexr.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace Quivara::Cli::Files {
namespace {

namespace fs = std::filesystem;
using Exr::ExrChannel;

constexpr std::uint8_t Magic[4] = {0x76, 0x2f, 0x31, 0x01};

// Tiles larger than this a side, or pictures wider or taller than the host reaches, the
// core refuses while it parses the header, before anything is allocated for them; such a
// file goes to the image library, which refuses it with its own reasons.
constexpr int MaxTileSide = 4096;

// The library's thread pool, as many threads as cores, as the image library sets it.
void UseLibraryThreads() {
    static std::once_flag once;
    std::call_once(once, [] {
        const int cores = std::max(1, int(std::thread::hardware_concurrency()));
        if (Imf::globalThreadCount() != cores) Imf::setGlobalThreadCount(cores);
    });
}

// `work(y0, y1)` over bands of the rows 0 to `rows` on the library's threads, returning
// once every band is done: the conversions between the file's samples and the host's,
// which would otherwise take a core alone while the others wait. What a band throws (it
// may run out of memory) is thrown here, once all are done.
void InBands(std::int32_t rows, const std::function<void(std::int32_t, std::int32_t)>& work) {
    constexpr std::int32_t leastRows = 32;
    const std::int32_t bands = std::clamp(rows / leastRows, 1, std::max(1, Imf::globalThreadCount()));
    if (bands == 1) return work(0, rows);
    struct Failure {
        std::mutex Mutex;
        std::exception_ptr First;
    } failure;
    class Band final : public IlmThread::Task {
    public:
        Band(IlmThread::TaskGroup* group, const std::function<void(std::int32_t, std::int32_t)>& work,
             Failure& failure, std::int32_t y0, std::int32_t y1)
            : Task(group), work_(work), failure_(failure), y0_(y0), y1_(y1) {}
        void execute() override {
            try {
                work_(y0_, y1_);
            } catch (...) {
                const std::lock_guard lock(failure_.Mutex);
                if (!failure_.First) failure_.First = std::current_exception();
            }
        }

    private:
        const std::function<void(std::int32_t, std::int32_t)>& work_;
        Failure& failure_;
        std::int32_t y0_, y1_;
    };
    {
        IlmThread::TaskGroup group;  // waits for its tasks as it goes
        for (std::int32_t b = 0; b < bands; ++b) {
            IlmThread::ThreadPool::addGlobalTask(new Band(&group, work, failure,
                                                          std::int32_t(std::int64_t(rows) * b / bands),
                                                          std::int32_t(std::int64_t(rows) * (b + 1) / bands)));
        }
    }
    if (failure.First) std::rethrow_exception(failure.First);
}

std::string FirstLine(std::string text) {
    if (const auto nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// What the core makes of the header: how many parts, whether part 0 is one this back-end
// reads (scanline or tiled, every channel at full resolution), and how many chunks the
// offset tables of all parts list.
struct CoreFacts {
    int Parts = 0;
    bool Readable = false;
    std::uint64_t Chunks = 0;
};

// Null when the core refuses the header (damaged, or past its limits).
std::optional<CoreFacts> ParseWithCore(const std::string& path) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    // Quiet: the core's default prints to standard error; the reason reaches the user
    // through the image library, which then reads the file.
    init.error_handler_fn = [](exr_const_context_t, exr_result_t, const char*) {};
    init.max_image_width = MaxSampledSide;
    init.max_image_height = MaxSampledSide;
    init.max_tile_width = MaxTileSide;
    init.max_tile_height = MaxTileSide;
    exr_context_t context = nullptr;
    if (exr_start_read(&context, path.c_str(), &init) != EXR_ERR_SUCCESS) {
        exr_finish(&context);
        return std::nullopt;
    }
    CoreFacts facts;
    bool ok = exr_get_count(context, &facts.Parts) == EXR_ERR_SUCCESS && facts.Parts > 0;
    for (int p = 0; ok && p < facts.Parts; ++p) {
        std::int32_t chunks = 0;
        ok = exr_get_chunk_count(context, p, &chunks) == EXR_ERR_SUCCESS && chunks >= 0;
        facts.Chunks += std::uint64_t(chunks);
    }
    exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
    const exr_attr_chlist_t* channels = nullptr;
    if (ok && exr_get_storage(context, 0, &storage) == EXR_ERR_SUCCESS &&
        exr_get_channels(context, 0, &channels) == EXR_ERR_SUCCESS && channels != nullptr) {
        facts.Readable = (storage == EXR_STORAGE_SCANLINE || storage == EXR_STORAGE_TILED) && channels->num_channels > 0;
        for (int c = 0; c < channels->num_channels; ++c) {
            if (channels->entries[c].x_sampling != 1 || channels->entries[c].y_sampling != 1) facts.Readable = false;
        }
    }
    exr_finish(&context);
    if (!ok) return std::nullopt;
    return facts;
}

// The file as the library reads it, through one buffered stdio stream; a read that asks
// for bytes past the end is noted, so that a failed decode can say the file is truncated.
class ExrInput final : public Imf::IStream {
public:
    ExrInput(const std::string& path, std::FILE* file) : Imf::IStream(path.c_str()), file_(file) {
        std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 16);
    }
    ~ExrInput() override { std::fclose(file_); }
    ExrInput(const ExrInput&) = delete;
    ExrInput& operator=(const ExrInput&) = delete;

    bool read(char c[], int n) override {
        if (n < 0) throw IEX_NAMESPACE::InputExc("a read of a negative size");
        const std::size_t got = std::fread(c, 1, std::size_t(n), file_);
        position_ += got;
        if (got < std::size_t(n)) {
            pastEnd_ = pastEnd_ || std::feof(file_) != 0;
            throw IEX_NAMESPACE::InputExc(fmt::format("the file ends {} bytes short of a read at byte {}",
                                                      std::size_t(n) - got, position_ - got));
        }
        return true;
    }
    std::uint64_t tellg() override { return position_; }
    void seekg(std::uint64_t at) override {
        if (at > std::uint64_t(INT64_MAX) || fseeko(file_, off_t(at), SEEK_SET) != 0) {
            throw IEX_NAMESPACE::InputExc(fmt::format("cannot seek to byte {}", at));
        }
        position_ = at;
    }
    void clear() override { std::clearerr(file_); }

    bool ReadPastEnd() const { return pastEnd_; }

private:
    std::FILE* file_;
    std::uint64_t position_ = 0;
    bool pastEnd_ = false;
};

// Scanlines per chunk, by compression.
std::uint64_t LinesPerChunk(Imf::Compression c) {
    switch (c) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
    }
}

// The library threw while it opened the file: the image library reads it instead.
struct LibraryRefused {};

StoredSample StoredOf(Imf::PixelType t) {
    switch (t) {
    case Imf::UINT: return StoredSample::UInt32;
    case Imf::FLOAT: return StoredSample::Float;
    default: return StoredSample::Half;
    }
}

class ExrFile final : public InputFile {
public:
    ExrFile(std::string path, std::unique_ptr<ExrInput> stream, const CoreFacts& facts, std::uint64_t fileBytes,
            const ReadLimits& limits)
        : path_(std::move(path)), stream_(std::move(stream)), limits_(limits) {
        UseLibraryThreads();
        try {
            // Line and tile buffers for as many blocks as may be decoded at once: no more
            // than the file has.
            const int threads = int(std::min<std::uint64_t>(std::uint64_t(Imf::globalThreadCount()),
                                                            std::max<std::uint64_t>(facts.Chunks, 1)));
            file_ = std::make_unique<Imf::MultiPartInputFile>(*stream_, threads);
        } catch (const std::exception&) {
            throw LibraryRefused{};
        }
        const Imf::Header& header = file_->header(0);
        data_ = header.dataWindow();
        tiled_ = header.hasTileDescription();
        if (tiled_) tiles_ = header.tileDescription();
        int alpha = -1;
        channels_ = Exr::OrderedChannels(header.channels(), alpha);
        std::vector<std::string> names;
        for (const ExrChannel& c : channels_) {
            names.push_back(c.Name);
            types_.push_back(StoredOf(c.Type));
        }
        pick_ = PickChannels(names, alpha);
        auto metadata = std::make_shared<FileMetadata>(Exr::ReadAttributes(header, facts.Parts));
        const std::int64_t w = std::int64_t(data_.max.x) - data_.min.x + 1;
        const std::int64_t h = std::int64_t(data_.max.y) - data_.min.y + 1;
        if (w <= 0 || h <= 0) throw std::runtime_error(fmt::format("{}: the image has no pixels", path_));
        if (!WithinSampleReach(w, h)) throw std::runtime_error(fmt::format("{}: {}", path_, SampleReachRefusal(w, h)));
        width_ = std::int32_t(w);
        height_ = std::int32_t(h);
        const Imath::Box2i& display = header.displayWindow();
        PixelLayout& l = info_.Layout;
        l.Format = "openexr";
        l.ColourNames.clear();
        for (const int c : pick_.Colour) l.ColourNames.push_back(names[std::size_t(c)]);
        l.AlphaName = pick_.Alpha >= 0 ? names[std::size_t(pick_.Alpha)] : "";
        // OpenEXR holds colour premultiplied, unless an attribute says otherwise.
        l.AssociatedAlpha = pick_.Alpha >= 0 && metadata->Int("oiio:UnassociatedAlpha").value_or(0) == 0;
        const bool oneType = std::all_of(types_.begin(), types_.end(), [&](StoredSample t) { return t == types_[0]; });
        const StoredSample format = oneType ? types_[0] : StoredSample::Float;
        l.Type = LayoutType(format);
        l.Data = {data_.min.x, data_.min.y, width_, height_};
        l.Display = {display.min.x, display.min.y, std::int32_t(std::int64_t(display.max.x) - display.min.x + 1),
                     std::int32_t(std::int64_t(display.max.y) - display.min.y + 1)};
        // A cube map with MIP or RIP levels is six faces stacked: the library gives one
        // face, as wide as the picture, as its display window.
        if (const auto* envmap = header.findTypedAttribute<Imf::EnvmapAttribute>("envmap");
            envmap != nullptr && envmap->value() == Imf::ENVMAP_CUBE && tiled_ && tiles_.mode != Imf::ONE_LEVEL) {
            l.Display.Width = l.Display.Height = width_;
        }
        info_.Movie = metadata->Int("oiio:Movie").value_or(0) != 0;
        info_.Images = facts.Parts;
        info_.ChannelNote = pick_.Note;
        l.Metadata = std::move(metadata);
        // Every block of rows the decoder fills at once, beside the host image.
        const std::uint64_t pixels = std::uint64_t(width_) * std::uint64_t(height_);
        allocate_ = pixels * std::uint64_t(Standin::PixelSize(l.RenderDepth())) + ChunkRows() * RowBytes();
        CheckDeclaredPixels(path_,
                            DeclaredPixels{w, h, std::int64_t(channels_.size()), std::int64_t(SampleBytes(format) * 8)},
                            header.compression() == Imf::NO_COMPRESSION ? Packing::Uncompressed : Packing::Compressed,
                            info_.Movie ? 0 : fileBytes, allocate_, limits_);
    }

    const ImageFileInfo& Info() const override { return info_; }

    LoadedImage Read() override {
        LoadedImage loaded;
        loaded.Layout = info_.Layout;
        loaded.ChannelNote = info_.ChannelNote;
        loaded.Pixels = Standin::HostImage(width_, height_, loaded.Layout.RenderDepth());
        HostRowFiller fill(loaded.Pixels, pick_, types_, loaded.Layout.AssociatedAlpha, HostRowFiller::Strided);
        try {
            if (tiled_) {
                Imf::TiledInputPart part(*file_, 0);
                Decode(fill, loaded.Pixels, [&](const Imf::FrameBuffer& fb, std::int32_t y0, std::int32_t y1) {
                    part.setFrameBuffer(fb);
                    part.readTiles(0, part.numXTiles(0) - 1, y0 / tiles_.ySize, (y1 - 1) / tiles_.ySize, 0, 0);
                });
            } else {
                Imf::InputPart part(*file_, 0);
                Decode(fill, loaded.Pixels, [&](const Imf::FrameBuffer& fb, std::int32_t y0, std::int32_t y1) {
                    part.setFrameBuffer(fb);
                    part.readPixels(data_.min.y + y0, data_.min.y + y1 - 1);
                });
            }
        } catch (const std::bad_alloc&) {
            throw std::runtime_error(fmt::format("{}: could not be read: the OpenEXR library ran out of memory", path_));
        } catch (const std::exception& e) {
            if (stream_->ReadPastEnd()) {
                throw std::runtime_error(fmt::format("{}: the file ends before its pixels do: it is truncated", path_));
            }
            throw std::runtime_error(fmt::format("{}: could not be read: {}", path_, FirstLine(e.what())));
        }
        loaded.Clipped = fill.Clipped() || clipped_;
        return loaded;
    }

private:
    // The rows one decode fills at most: whole blocks of the file (its scanline chunks or
    // rows of tiles), some sixteen megabytes of its samples.
    std::uint64_t RowBytes() const {
        std::uint64_t bytes = 0;
        for (const StoredSample t : types_) bytes += SampleBytes(t);
        return bytes * std::uint64_t(width_);
    }
    std::uint64_t ChunkRows() const {
        const std::uint64_t block = tiled_ ? tiles_.ySize : LinesPerChunk(file_->header(0).compression());
        const std::uint64_t rows = std::max<std::uint64_t>(1, (std::uint64_t{16} << 20) / std::max<std::uint64_t>(RowBytes(), 1));
        return std::min<std::uint64_t>(std::max<std::uint64_t>(block, rows / block * block), std::uint64_t(height_));
    }

    // The picked channels decoded straight into the host's pixels where the host takes the
    // samples as they are (halves), all rows at once so that every block decodes on its
    // own thread; otherwise a chunk of whole blocks at a time, packed, into a scratch buffer
    // whose rows go to the filler.
    template <class ReadRows>
    void Decode(HostRowFiller& fill, Standin::HostImage& image, ReadRows readRows) {
        if (fill.InPlace()) {
            Imf::FrameBuffer fb;
            char* first = reinterpret_cast<char*>(fill.Row(0));
            std::size_t at = 0;
            for (int k = 0; k < fill.ChannelCount(); ++k) {
                const std::size_t c = std::size_t(fill.FirstChannel() + k);
                fb.insert(channels_[c].Name, Imf::Slice::Make(channels_[c].Type, first + at, data_.min, width_, height_,
                                                             std::size_t(fill.PixelStride()),
                                                             std::size_t(image.Buffer().RowBytes)));
                at += SampleBytes(types_[c]);
            }
            readRows(fb, 0, height_);
            // Each band through a filler of its own (a filler keeps whether it clipped).
            std::atomic<bool> clipped{false};
            InBands(height_, [&](std::int32_t y0, std::int32_t y1) {
                HostRowFiller band(image, pick_, types_, info_.Layout.AssociatedAlpha, HostRowFiller::Strided);
                for (std::int32_t y = y0; y < y1; ++y) band.Done(y);
                if (band.Clipped()) clipped = true;
            });
            clipped_ = clipped;
            return;
        }
        const std::size_t rowBytes = std::size_t(RowBytes());
        const std::int32_t chunk = std::int32_t(ChunkRows());
        std::vector<char> scratch(rowBytes * std::size_t(chunk));
        std::vector<std::size_t> offsets;
        for (std::size_t c = 0, at = 0; c < types_.size(); at += SampleBytes(types_[c]), ++c) offsets.push_back(at);
        std::vector<int> wanted = pick_.Colour;
        if (pick_.Alpha >= 0) wanted.push_back(pick_.Alpha);
        for (std::int32_t y0 = 0; y0 < height_; y0 += chunk) {
            const std::int32_t y1 = std::min(height_, y0 + chunk);
            Imf::FrameBuffer fb;
            for (const int w : wanted) {
                const std::size_t c = std::size_t(w);
                if (fb.findSlice(channels_[c].Name) != nullptr) continue;
                fb.insert(channels_[c].Name,
                          Imf::Slice::Make(channels_[c].Type, scratch.data() + offsets[c],
                                           Imath::V2i(data_.min.x, data_.min.y + y0), width_, y1 - y0,
                                           fill.PixelBytes(), rowBytes));
            }
            readRows(fb, y0, y1);
            for (std::int32_t y = y0; y < y1; ++y) {
                std::memcpy(fill.Row(y), scratch.data() + std::size_t(y - y0) * rowBytes, rowBytes);
                fill.Done(y);
            }
        }
    }

    std::string path_;
    std::unique_ptr<ExrInput> stream_;  // outlives the file that reads through it
    std::unique_ptr<Imf::MultiPartInputFile> file_;
    ReadLimits limits_;
    Imath::Box2i data_;
    bool tiled_ = false;
    Imf::TileDescription tiles_;
    std::vector<ExrChannel> channels_;  // in the library's order
    std::vector<StoredSample> types_;
    ChannelPick pick_;
    std::int32_t width_ = 0, height_ = 0;
    std::uint64_t allocate_ = 0;
    bool clipped_ = false;  // by the bands that converted the rows decoded in place
    ImageFileInfo info_;
};

// ---- Writing ----------------------------------------------------------------------------

// The library writes through this into the checked output file, which keeps the first
// failure for Commit() to report; the writes after it are dropped.
class ExrOutput final : public Imf::OStream {
public:
    explicit ExrOutput(OutputFile& file) : Imf::OStream(file.Target().c_str()), file_(file) {}
    void write(const char c[], int n) override {
        if (n > 0) file_.Write(c, std::size_t(n));
    }
    std::uint64_t tellp() override { return file_.Position(); }
    void seekp(std::uint64_t at) override { file_.Seek(at); }

private:
    OutputFile& file_;
};

// 8- and 16-bit samples as the halves the image library makes of them.
const Imath::half* HalvesOfIntegers(bool eight) {
    static const std::unique_ptr<Imath::half[]> tables = [] {
        auto t = std::make_unique<Imath::half[]>(256 + 65536);
        for (std::uint32_t v = 0; v < 256; ++v) t[v] = Imath::half(float(v) * (1.0f / 255.0f));
        for (std::uint32_t v = 0; v < 65536; ++v) t[256 + v] = Imath::half(float(v) * (1.0f / 65535.0f));
        return t;
    }();
    return tables.get() + (eight ? 0 : 256);
}

void WriteExr(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& given,
              const StopToken& stop, const std::string& note) {
    const PixelLayout layout = LayoutForFormat(given, "openexr");
    const bool withAlpha = layout.Alpha();
    const bool associated = withAlpha && WritesAssociated("openexr", layout);
    FileMetadata kept = CarriedMetadata(layout, "openexr", layout.Type);
    if (!note.empty() && NoteFits("openexr", layout)) AddNote(kept, "openexr", note);
    const std::int32_t w = pixels.Width(), h = pixels.Height();
    Imath::Box2i data(Imath::V2i(0, 0), Imath::V2i(w - 1, h - 1));
    Imath::Box2i display = data;
    if (w == layout.Data.Width && h == layout.Data.Height) {
        const PixelLayout::Window& d = layout.Display;
        data = Imath::Box2i(Imath::V2i(layout.Data.X, layout.Data.Y), Imath::V2i(layout.Data.X + w - 1, layout.Data.Y + h - 1));
        display = Imath::Box2i(Imath::V2i(d.X, d.Y), Imath::V2i(d.X + d.Width - 1, d.Y + d.Height - 1));
    }
    // Floats stay floats; halves and integers are written as halves.
    const bool floats = layout.Type == SampleType::Float;
    const Imf::PixelType type = floats ? Imf::FLOAT : Imf::HALF;
    const bool halves = layout.Type == SampleType::Half;
    const bool eight = pixels.GetDepth() == Standin::Depth::Bits8;
    const WrittenSamples as{int(layout.ColourNames.size()), withAlpha,
                            floats   ? SampleType::Float
                            : halves ? SampleType::Half
                            : eight  ? SampleType::UInt8
                                     : SampleType::UInt16,
                            associated};
    std::vector<std::string> names = layout.ColourNames;
    if (withAlpha) names.push_back(layout.AlphaName);

    OutputFile file(path, stop);
    try {
        Imf::Header header(display, data);
        Exr::WriteAttributes(kept, header);
        for (const std::string& name : names) header.channels().insert(name, Imf::Channel(type));
        UseLibraryThreads();
        ExrOutput stream(file);
        Imf::OutputFile out(stream, header);
        const std::size_t sample = floats ? 4 : 2;
        const std::size_t channels = names.size();
        const std::size_t rowBytes = std::size_t(w) * channels * sample;
        // Enough rows at once for the library to compress many blocks on its threads.
        const std::int32_t chunk = std::int32_t(std::clamp<std::size_t>((std::size_t{32} << 20) / rowBytes, 1, std::size_t(h)));
        std::vector<char> rows(rowBytes * std::size_t(chunk));
        const Imath::half* toHalf = HalvesOfIntegers(eight);
        // The library takes the rows in the file's order: bottom up for decreasing lines.
        const bool upwards = header.lineOrder() == Imf::DECREASING_Y;
        const std::int32_t chunks = (h + chunk - 1) / chunk;
        for (std::int32_t k = 0; k < chunks && !stop.Requested(); ++k) {
            const std::int32_t y0 = (upwards ? chunks - 1 - k : k) * chunk;
            const std::int32_t y1 = std::min(h, y0 + chunk);
            InBands(y1 - y0, [&](std::int32_t b0, std::int32_t b1) {
                std::vector<std::uint8_t> integers(floats || halves ? 0 : std::size_t(w) * channels * (eight ? 1 : 2));
                for (std::int32_t y = y0 + b0; y < y0 + b1; ++y) {
                    char* row = rows.data() + std::size_t(y - y0) * rowBytes;
                    if (integers.empty()) {
                        FileRow(pixels, y, as, row);
                        continue;
                    }
                    FileRow(pixels, y, as, integers.data());
                    auto* out16 = reinterpret_cast<Imath::half*>(row);
                    const std::size_t n = std::size_t(w) * channels;
                    if (eight) {
                        for (std::size_t i = 0; i < n; ++i) out16[i] = toHalf[integers[i]];
                    } else {
                        const auto* in16 = reinterpret_cast<const std::uint16_t*>(integers.data());
                        for (std::size_t i = 0; i < n; ++i) out16[i] = toHalf[in16[i]];
                    }
                }
            });
            Imf::FrameBuffer fb;
            for (std::size_t c = 0; c < channels; ++c) {
                fb.insert(names[c], Imf::Slice::Make(type, rows.data() + c * sample,
                                                     Imath::V2i(data.min.x, data.min.y + y0), w, y1 - y0,
                                                     channels * sample, rowBytes));
            }
            out.setFrameBuffer(fb);
            out.writePixels(y1 - y0);
        }
    } catch (const std::bad_alloc&) {
        file.Fail("the OpenEXR library ran out of memory");
    } catch (const std::exception& e) {
        file.Fail(FirstLine(e.what()));
    }
    file.Commit();
}

class ExrBackEnd final : public FileFormat {
public:
    std::string_view Name() const override { return "openexr"; }

    bool Claims(std::span<const std::uint8_t> head) const override {
        return head.size() >= 4 && std::equal(std::begin(Magic), std::end(Magic), head.begin());
    }

    std::unique_ptr<InputFile> Open(const std::string& path, const ReadLimits& limits) const override {
        std::error_code ec;
        const std::uint64_t bytes = fs::file_size(path, ec);
        if (ec) return nullptr;
        {
            std::ifstream in(path, std::ios::binary);
            if (!in) return nullptr;  // the image library says why
            CheckExrHeaderSizes(path, in, bytes);
        }
        const std::optional<CoreFacts> facts = ParseWithCore(path);
        if (!facts || !facts->Readable) return nullptr;
        // Each chunk takes eight bytes of offset table at least, which the library reads
        // whole before any pixel.
        if (facts->Chunks > bytes / 8) {
            throw std::runtime_error(fmt::format("{}: its OpenEXR offset tables list {} chunks, more than its {} bytes "
                                                 "can hold: the file is damaged or truncated",
                                                 path, facts->Chunks, bytes));
        }
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return nullptr;
        auto stream = std::make_unique<ExrInput>(path, f);
        try {
            return std::make_unique<ExrFile>(path, std::move(stream), *facts, bytes, limits);
        } catch (const LibraryRefused&) {
            return nullptr;
        }
    }

    bool Writes(std::string_view extension) const override {
        return extension == "exr" || extension == "sxr" || extension == "mxr";
    }
    OutputFormat Output(std::string_view) const override { return OutputFormat{"openexr", false, true}; }

    void Write(const std::string& path, const Standin::HostImage& pixels, const PixelLayout& layout,
               const StopToken& stop, const std::string& note) const override {
        const FileActivity writing(FileActivity::Writing, path);
        WriteExr(path, pixels, layout, stop, note);
    }
};

}  // namespace

const FileFormat& ExrFormat() {
    static const ExrBackEnd format;
    return format;
}

}  // namespace Quivara::Cli::Files
