// The delays of an animated WebP's frames, which the image library reads as subimages but
// without their timing: from the file's frame chunks, through libwebp's demuxer, which
// reads the container's chunks without decoding a frame.
#include "Oiio.h"

#include <webp/demux.h>

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quivara::Cli::Files {

std::vector<FrameDelay> WebpDelays(const std::string& path, std::size_t frames, const ReadLimits& limits) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    // The file is mapped, not read: its pages count against the reader's memory, so one
    // larger than the limit gives no delays rather than a failed read.
    if (::fstat(fd, &st) != 0 || st.st_size <= 0 || std::uint64_t(st.st_size) > limits.MemoryBytes) {
        ::close(fd);
        return {};
    }
    const std::size_t size = std::size_t(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return {};
    std::vector<FrameDelay> delays;
    const WebPData data{static_cast<const std::uint8_t*>(mapped), size};
    if (WebPDemuxer* demux = WebPDemux(&data)) {
        WebPIterator frame{};
        if (WebPDemuxGetFrame(demux, 1, &frame)) {
            do {
                delays.push_back(FrameDelay{std::uint32_t(std::max(frame.duration, 0)), 1000});
            } while (WebPDemuxNextFrame(&frame));
            WebPDemuxReleaseIterator(&frame);
        }
        WebPDemuxDelete(demux);
    }
    ::munmap(mapped, size);
    // One delay for each frame the library reads, or none.
    if (delays.size() != frames) delays.clear();
    return delays;
}

}  // namespace Quivara::Cli::Files
