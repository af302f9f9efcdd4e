/*
 * Writes a temporary file through one stdio stream and remembers the first error. Once error_ is
 * set, Write, Seek and Read do nothing, and Close turns the error into an exception. Commit closes
 * first, so a failed file is never committed.
 */
#include "OutputFile.h"

#include <fmt/format.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace Quivara::Cli::Files {

// `stop` is held by reference and must outlive this object.
OutputFile::OutputFile(const std::string& target, const StopToken& stop)
    : pending_(target), target_(pending_.Target().string()), stop_(stop) {
    // Read back by encoders that patch what they wrote (TIFF's directories).
    file_ = std::fopen(pending_.Temporary().string().c_str(), "w+b");
    if (file_ == nullptr) Fail(std::generic_category().message(errno));
    // Must come before any other operation on the stream.
    std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 20);
}

OutputFile::~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void OutputFile::Keep(int error) {
    // EIO stands in when errno was left at 0, so that a failure never looks like success.
    if (error_ == 0) error_ = error != 0 ? error : EIO;
}

bool OutputFile::Write(const void* data, std::size_t size) {
    if (error_ != 0 || file_ == nullptr) return false;
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file_) != size) {
        Keep(errno);
        return false;
    }
    position_ += size;
    return true;
}

bool OutputFile::Seek(std::uint64_t offset) {
    if (error_ != 0 || file_ == nullptr) return false;
    errno = 0;
    // An offset of 2^63 or more is refused before the cast to off_t.
    if (offset > std::uint64_t(INT64_MAX) || fseeko(file_, off_t(offset), SEEK_SET) != 0) {
        Keep(errno);
        return false;
    }
    position_ = offset;
    return true;
}

std::size_t OutputFile::Read(void* data, std::size_t size) {
    if (error_ != 0 || file_ == nullptr) return 0;
    // Switching between writing and reading needs a Seek in between, as C requires of update
    // streams.
    const std::size_t n = std::fread(data, 1, size, file_);
    position_ += n;
    return n;
}

void OutputFile::Close() {
    if (file_ == nullptr) {
        if (error_ != 0) Fail(std::generic_category().message(error_));
        return;
    }
    std::FILE* file = file_;
    // Cleared before Fail can throw, so the destructor does not close the stream twice.
    file_ = nullptr;
    errno = 0;
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    if (std::fflush(file) != 0) Keep(errno);
    if (std::fclose(file) != 0) Keep(errno);
    if (error_ != 0) Fail(std::generic_category().message(error_));
}

void OutputFile::Commit() {
    Close();
    pending_.Commit(stop_);
}

void OutputFile::Fail(const std::string& why) const {
    throw std::runtime_error(fmt::format("{}: could not be written: {}", target_, why));
}

}  // namespace Quivara::Cli::Files
