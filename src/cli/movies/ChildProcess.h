// A program the tool runs beside itself (ffmpeg, ffprobe), started from an argument
// vector, never through a shell, with pipes for its standard input and output.
//
// The child runs in a process group of its own, so that a Ctrl-C at the terminal reaches
// the tool alone: the tool stops its children itself, at a point where it can remove what
// they were writing. It is signalled as a group, so that a wrapper script's own children
// (the real ffmpeg behind an ffmpeg on PATH) stop with it. Its standard error is collected (never shown: the console is the
// tool's only writer there), and its last line names the cause when it fails. Every child
// is reaped: by Wait(), by Kill(), or at the latest by the destructor.
#pragma once

#include "cli/run/Stop.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Quivara::Cli::Movies {

// The file `name` runs from: `name` itself when it holds a '/', else the first executable
// of that name on PATH. Empty when there is none.
std::string FindProgram(const std::string& name);

// From the first child on, a write to a pipe whose reader has gone fails with EPIPE
// instead of ending the tool, so that a dead encoder is reported, not silent.
void IgnoreBrokenPipes();

class ChildProcess {
public:
    enum class Stream { None, Pipe };

    // Starts `argv` (argv[0] a path, as FindProgram gives). Standard input and output are
    // pipes to this process or /dev/null. Throws std::runtime_error "NAME: could not be
    // started: reason".
    ChildProcess(std::vector<std::string> argv, Stream in, Stream out);
    // Kills and reaps the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // All `size` bytes to the child's standard input. False when the child no longer
    // reads it (it closed it or ended). Throws Cancelled once `stop` is asked for while it
    // waits for the child.
    bool Write(const void* data, std::size_t size, const StopToken& stop);
    // Up to `size` bytes from the child's standard output, fewer only at its end. Throws
    // Cancelled as Write does.
    std::size_t Read(void* data, std::size_t size, const StopToken& stop);
    // The child sees the end of its input.
    void CloseInput();

    // Waits for the child to end, then ends what it left running in its group; true when
    // it exited with status 0. Throws Cancelled (after killing it) when `stop` is asked
    // for first.
    bool Wait(const StopToken& stop);
    // Ends the child and its group at once (SIGKILL) and reaps it.
    void Kill();

    // After Wait() or Kill(): "exited with status 1: LAST LINE", "was killed by signal 9".
    std::string Failure() const;
    // The last line the child wrote to its standard error, or "".
    std::string LastErrorLine() const;
    // What the child wrote to its standard error so far is no longer its last line.
    void ForgetErrors();
    const std::string& Name() const { return name_; }
    pid_t Pid() const { return pid_; }

private:
    bool Reaped(bool block);
    // It has exited, but is left unreaped: its pid, and so its group, cannot be reused.
    bool Ended() const;
    void KillGroup();
    void JoinErrors();

    std::string name_;  // argv[0]'s file name, for messages
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;  // our ends of the pipes
    int status_ = 0;
    bool reaped_ = false;
    std::thread errors_;  // drains the child's standard error
    mutable std::mutex errorMutex_;
    std::string errorTail_;  // the last few KiB of it
};

}  // namespace Quivara::Cli::Movies
