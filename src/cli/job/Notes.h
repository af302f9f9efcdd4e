// What identifies the render of each frame, written into its file as the render's note
// (files/ImageFiles.h), so that --resume can tell a frame already made from one to make.
//
// The note is a digest of the tool's and the module's versions, every parameter and host
// value, the depth, the frame's number and time, and the input the frame is rendered
// from. An input file counts as its path, size and modification time, as make and rsync
// judge a file: a stat costs microseconds, where hashing the content would read every
// byte of every input again, a large part of a frame's own cost, only to skip it. A file
// rewritten in place gets a new time; only one whose time was deliberately set back to
// the old one at the same size goes unnoticed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Quivara::Cli {

class RenderNotes {
public:
    // `settings`: what every frame of the job shares, as text. `input(n)`: what identifies
    // frame n's input as it is now (FileIdentity), empty for a picture made in code.
    RenderNotes(std::string settings, std::function<std::string(std::int64_t)> input);

    // Frame n's note, with its input as it is at this moment: taken before the input is
    // read, so that an input changed while it renders is rendered again next time.
    std::string For(std::int64_t n) const;

private:
    std::string settings_;
    std::function<std::string(std::int64_t)> input_;
};

// A file as its absolute path, size and modification time; "missing PATH" when it
// cannot be looked at.
std::string FileIdentity(const std::string& path);

}  // namespace Quivara::Cli
