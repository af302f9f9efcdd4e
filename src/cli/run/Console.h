// The tool's standard error: errors, notes and the progress bar, and nothing else writes
// there.
//
// It writes through a duplicate of the descriptor taken when it is made, so pointing
// descriptor 2 elsewhere later (the file side silences codec libraries that print their
// own errors while a file is read) never silences the tool; and it remembers the notes it
// gave, so that each is said once per run however many frames find the same thing.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace Quivara::Cli {

class Console {
public:
    // `fd`: standard error, as the process started with it.
    explicit Console(int fd);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Its own descriptor, for what must write without it (the fatal-signal handler).
    int Descriptor() const { return fd_; }
    // Lines start "quivara NAME: " ("quivara: " until a command is chosen).
    void SetCommand(const std::string& name);
    // No notes and no progress bar; errors still.
    void SetQuiet(bool quiet);
    bool Quiet() const;
    // A progress bar can be drawn: a terminal, and not quiet.
    bool ShowsStatus() const;

    void Error(const std::string& text);
    // "note: TEXT", each text once per run, unless quiet.
    void Note(const std::string& text);
    // "TEXT" as a line of its own, on a terminal or not, unless quiet: a run's report.
    void Summary(const std::string& text);
    // The progress bar, drawn over itself. A note or an error clears it first; the next
    // call draws it again.
    void Status(const std::string& line);
    // The bar goes; `summary`, when not empty, is left as a line in its place.
    void EndStatus(const std::string& summary);

private:
    void WriteLine(const std::string& line);  // with mutex_ held
    void Write(std::string_view bytes);  // with mutex_ held

    int fd_ = -1;
    bool terminal_ = false;
    mutable std::mutex mutex_;
    std::string prefix_ = "quivara: ";
    bool quiet_ = false;
    bool statusShown_ = false;
    std::set<std::string> said_;
};

}  // namespace Quivara::Cli
