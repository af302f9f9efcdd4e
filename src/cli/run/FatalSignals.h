// The tool's last words when a library it calls crashes. A damaged file can take an image
// codec down with it (a truncated TIFF was seen to crash OpenImageIO's reader): the
// handler then writes one line naming the file that the crashing thread was reading or
// writing, removes every temporary file still pending, and ends the process with status
// 1, so that nothing half-written is left and the last line is the tool's own.
//
// The handler is async-signal-safe: it calls only write(2), unlink(2) and _exit(2), and
// reads only memory that is never freed. A build with AddressSanitizer hands the signal
// on to the sanitizer's own handler afterwards, for its report.
#pragma once

#include <string>

namespace Quivara::Cli {

// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, writing to `fd`
// (the console's own descriptor); and ignores SIGXFSZ, so that a write past a file-size
// limit (RLIMIT_FSIZE) fails and reports itself instead of killing the tool. Once per
// process; a no-op on Windows.
void CatchFatalSignals(int fd);

// How the line starts: "quivara render: ".
void SetFatalPrefix(const std::string& prefix);

// While one is alive, a crash on this thread names its file.
class FileActivity {
public:
    enum Kind { Reading, Writing };
    FileActivity(Kind kind, std::string path);
    ~FileActivity();
    FileActivity(const FileActivity&) = delete;
    FileActivity& operator=(const FileActivity&) = delete;

private:
    std::string path_;
    const char* previousPath_;
    int previousKind_;
};

// Everything the handler reads, in the process's executable. A part of the tool loaded
// as a library of its own (the file side) links its own copy of this code: it is handed
// the executable's state when it is loaded, so that its files and activities are the
// handler's too.
struct FatalState;
FatalState* CurrentFatalState();
void UseFatalState(FatalState* state);

// A temporary file that a crash removes, from when it is made until it is renamed into
// place or removed.
class CrashCleanup {
public:
    explicit CrashCleanup(const std::string& path);
    ~CrashCleanup() { Release(); }
    CrashCleanup(const CrashCleanup&) = delete;
    CrashCleanup& operator=(const CrashCleanup&) = delete;
    // The file is gone or kept: a crash leaves it alone from now on.
    void Release();

private:
    int slot_ = -1;  // -1: every slot was taken, and a crash may leave this file
};

}  // namespace Quivara::Cli
