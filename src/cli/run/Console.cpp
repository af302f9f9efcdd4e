/*
 * Writes messages and a one-line status bar to a descriptor, under one mutex so that lines from
 * several threads do not mix. Messages go through WriteLine(), which first wipes a bar still on
 * screen; the bar itself is redrawn in place and appears only on a terminal that is not quieted.
 * The statusShown_ flag links the two paths.
 */
#include "Console.h"

#include "FatalSignals.h"

#include <cerrno>
#ifdef _WIN32
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace Quivara::Cli {
namespace {

#ifdef _WIN32
int Duplicate(int fd) { return _dup(fd); }
void Close(int fd) { _close(fd); }
bool IsTerminal(int fd) { return _isatty(fd) != 0; }
// The count is cut to 1 GiB to fit _write's unsigned parameter; the loop in Write() sends the
// rest.
long WriteSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size > 1u << 30 ? 1u << 30 : size));
}
#else
int Duplicate(int fd) { return dup(fd); }
void Close(int fd) { close(fd); }
bool IsTerminal(int fd) { return isatty(fd) == 1; }
long WriteSome(int fd, const char* data, std::size_t size) { return static_cast<long>(write(fd, data, size)); }
#endif

// Clears the line the cursor is on, the bar with it.
constexpr std::string_view ClearLine = "\r\033[K";

}  // namespace

// Works on its own duplicate, so the destructor leaves the caller's descriptor open. If
// duplicating fails, fd_ is negative and Write() drops everything.
Console::Console(int fd) : fd_(Duplicate(fd)) { terminal_ = fd_ >= 0 && IsTerminal(fd_); }

Console::~Console() {
    if (fd_ >= 0) Close(fd_);
}

void Console::SetCommand(const std::string& name) {
    std::lock_guard lock(mutex_);
    prefix_ = name.empty() ? "quivara: " : "quivara " + name + ": ";
    SetFatalPrefix(prefix_);
}

void Console::SetQuiet(bool quiet) {
    std::lock_guard lock(mutex_);
    quiet_ = quiet;
}

bool Console::Quiet() const {
    std::lock_guard lock(mutex_);
    return quiet_;
}

bool Console::ShowsStatus() const {
    std::lock_guard lock(mutex_);
    return terminal_ && !quiet_;
}

void Console::Error(const std::string& text) {
    std::lock_guard lock(mutex_);
    WriteLine(prefix_ + text);
}

void Console::Note(const std::string& text) {
    std::lock_guard lock(mutex_);
    // Quiet is tested first, so a note silenced by it is not recorded as said and can still appear
    // later.
    if (quiet_ || !said_.insert(text).second) return;
    WriteLine(prefix_ + "note: " + text);
}

void Console::Summary(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!quiet_) WriteLine(prefix_ + text);
}

void Console::Status(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!terminal_ || quiet_) return;
    std::string bytes(ClearLine.substr(0, 1));
    bytes += line;
    bytes += ClearLine.substr(1);  // whatever a longer bar left on the right
    Write(bytes);
    statusShown_ = true;
}

void Console::EndStatus(const std::string& summary) {
    std::lock_guard lock(mutex_);
    if (statusShown_) Write(ClearLine);
    statusShown_ = false;
    if (!summary.empty() && terminal_ && !quiet_) Write(summary + "\n");
}

// Takes no lock: the caller must already hold mutex_.
void Console::WriteLine(const std::string& line) {
    std::string bytes;
    if (statusShown_) bytes = ClearLine;
    statusShown_ = false;
    bytes += line;
    bytes += '\n';
    Write(bytes);
}

// A write may be partial: if 60 of 100 bytes go out, the loop continues with the other 40.
void Console::Write(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        const long n = WriteSome(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to say it
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace Quivara::Cli
