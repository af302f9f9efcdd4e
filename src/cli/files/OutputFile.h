// An image file being written: under a temporary name beside its target, through one
// buffered stream whose every write is checked, and renamed over the target only when it
// is complete. A failed write (a full disk, a file-size limit) is kept and reported by
// Close(); later writes are dropped, so an encoder that ignores what its writes return
// never leaves a short file that looks whole.
#pragma once

#include "cli/run/PendingFile.h"
#include "cli/run/Stop.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace Quivara::Cli::Files {

class OutputFile {
public:
    // Opens the temporary file; throws "TARGET: could not be written: reason".
    OutputFile(const std::string& target, const StopToken& stop);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // What the encoder writes. False once any write has failed (the failure is kept).
    bool Write(const void* data, std::size_t size);
    bool Seek(std::uint64_t offset);
    std::uint64_t Position() const { return position_; }
    // The bytes written so far can be read back (an encoder that rereads its own file).
    std::size_t Read(void* data, std::size_t size);
    bool Failed() const { return error_ != 0; }

    // Flushes and closes the file, and throws "TARGET: could not be written: reason" for
    // the first failure of any write.
    void Close();
    // Close()s if need be, then renames the file into place; throws Cancelled after a stop.
    void Commit();
    [[noreturn]] void Fail(const std::string& why) const;

    const std::string& Target() const { return target_; }
    std::string Temporary() const { return pending_.Temporary().string(); }

private:
    void Keep(int error);

    PendingFile pending_;
    std::string target_;
    const StopToken& stop_;
    std::FILE* file_ = nullptr;
    std::uint64_t position_ = 0;
    int error_ = 0;
};

}  // namespace Quivara::Cli::Files
