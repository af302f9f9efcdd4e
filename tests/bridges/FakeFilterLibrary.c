/* A library that calls the frei0r filter as ffmpeg's libavfilter does, and reports the
 * versions a test gives it through libavfilter's and libavutil's own functions. Its file
 * name says nothing of ffmpeg: the filter must tell its host by the symbols alone. */
#include <stddef.h>
#include <stdint.h>

#define EXPORTED __attribute__((visibility("default")))

static unsigned version;
static size_t maxAlign;

EXPORTED unsigned avfilter_version(void) { return version; }
EXPORTED size_t av_cpu_max_align(void) { return maxAlign; }

EXPORTED void fake_filter_library_report(unsigned filterVersion, size_t align) {
    version = filterVersion;
    maxAlign = align;
}

typedef void (*UpdateFn)(void* instance, double time, const uint32_t* in, uint32_t* out);

EXPORTED void fake_filter_library_update(UpdateFn update, void* instance, double time, const uint32_t* in,
                                         uint32_t* out) {
    update(instance, time, in, out);
    /* Work after the call, so that it is no jump: the filter's caller is this library. */
    __asm__ volatile("" ::: "memory");
}
