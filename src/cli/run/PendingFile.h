// The commit of a finished file: it is written under a temporary name beside its target,
// which is removed unless Commit() renames it into place, so that a failure or a stop
// leaves any earlier file of that name untouched. Whoever writes a file (an image, a
// movie through a child process) writes it this way.
#pragma once

#include "FatalSignals.h"
#include "Stop.h"

#include <filesystem>

namespace Quivara::Cli {

class PendingFile {
public:
    // A target that is a link is followed: the file it names is the one replaced, and the
    // link stays.
    explicit PendingFile(std::filesystem::path target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& Temporary() const { return temporary_; }
    const std::filesystem::path& Target() const { return target_; }
    // Renames the temporary file over the target, which keeps the old file's permissions:
    // the file synced to the disk first (fsync), and its folder after the rename, so that
    // a crash of the machine never leaves the target's name on a short file.
    // Throws Cancelled when a stop was asked for while the file was written (the earlier
    // file stays), std::runtime_error naming the target when the rename fails.
    void Commit(const StopToken& stop);

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    CrashCleanup cleanup_;  // after temporary_: made from it
    bool committed_ = false;
};

}  // namespace Quivara::Cli
