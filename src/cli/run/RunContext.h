// What one run of the tool shares between its parts: the console and the stop request.
// main() owns it; the commands hand it to the workers, the progress bar, the sources that
// read frames and the commit of every file written.
#pragma once

#include "Console.h"
#include "Stop.h"

#include <string>

namespace Quivara::Cli {

class RunContext {
public:
    // Takes standard error as the process has it now, before anything redirects it.
    RunContext();

    Cli::Console& Console() { return console_; }
    Cli::StopToken& Stop() { return stop_; }
    const Cli::StopToken& Stop() const { return stop_; }

    // The run's last line on standard error, after any error: a task's report.
    void SetSummary(std::string line) { summary_ = std::move(line); }
    const std::string& Summary() const { return summary_; }

private:
    Cli::Console console_;
    Cli::StopToken stop_;
    std::string summary_;
};

}  // namespace Quivara::Cli
