// The image library's reads, contained: each file it reads is decoded in a worker process,
// the tool's own executable started again with a hidden command, so that a reader that
// crashes, aborts, loops or allocates without end on a damaged file ends only its worker.
// The file then fails with one line ("PATH: could not be read: ..." saying what ended it),
// the run goes on, and a fresh worker takes the next file.
//
//   - One worker per thread that reads, kept for the run (a small pool: a thread takes an
//     idle worker or starts one), so that the library's start-up is paid once a run, not
//     once a file.
//   - Each runs under setrlimit: its address space bounded by the memory limit (plus what
//     the library maps for itself, measured when it starts), its processor time by
//     ReadSeconds() a request, counted from what it had used before.
//   - Pixels come back in shared memory (a sealed memfd) that the tool maps as the host
//     image's rows: no copy.
//   - Its standard error goes to a pipe of its own, which the tool drains and whose last
//     line explains a worker's end; its standard output goes nowhere.
//   - It runs in a process group of its own: a stop (Ctrl-C, SIGTERM) kills the group at
//     once, and the read throws Cancelled.
//
// Writing, the contact sheet and the files of several frames stay in the tool, with the
// library loaded there.
#pragma once

// A sanitizer build's worker, whose shadow memory takes terabytes of address space: it
// cannot be bounded by RLIMIT_AS, and its allocator is bounded instead.
#if defined(__SANITIZE_ADDRESS__)
#  define QUIVARA_WORKER_SANITIZED 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QUIVARA_WORKER_SANITIZED 1
#  endif
#endif

#include "cli/files/Formats.h"

#include <cstdint>

namespace Quivara::Cli::Files {

// The hidden command, argv[1] of a worker: it serves on descriptor 3.
inline constexpr const char* ReadWorkerCommand = "read-worker";
bool IsReadWorker(int argc, char** argv);
// The worker's whole life: returns its exit status.
int RunReadWorker(int argc, char** argv);

// The processor time one read request (a file's header, then each image) may take in its
// worker, in seconds: QUIVARA_READ_CPU_SECONDS, 60 by default.
inline constexpr unsigned DefaultReadSeconds = 60;
unsigned ReadSeconds();

// Room for what the library maps past the picture it decodes, on top of what the worker
// maps when a request comes (an idle worker maps 435 MiB, 125 MiB of it resident): the
// stacks of its two thread pools (a thread a core each, 8 MiB of address space a stack),
// its two allocation arenas, and its codecs' buffers. Reading a first OpenEXR on 15
// cores added 318 MiB. 256 MiB and 16 MiB a core.
std::uint64_t LibrarySlack();

// The image library as the tool uses it: reading through the workers, the rest in the
// process (`loaded`, asked for when first needed).
const ImageLibrary& ImageLibraryThroughWorkers(const ImageLibrary& (*loaded)());

}  // namespace Quivara::Cli::Files
