// The errors every part of the tool throws, and the exit statuses they end with.
#pragma once

#include <stdexcept>

namespace Quivara::Cli {

enum ExitCode : int {
    ExitDone = 0,
    ExitFailure = 1,
    ExitUsage = 2,
    ExitCancelled = 130,  // after SIGINT; other signals end with 128 + the signal
};

// A bad option value or a combination that cannot work: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user asked the run to stop (Ctrl-C, SIGTERM).
class Cancelled : public std::runtime_error {
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace Quivara::Cli
