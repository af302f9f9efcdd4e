// The console: the tool's only writer to standard error.
#ifndef _WIN32
#include "cli/run/Console.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace Quivara::Cli {
namespace {

// A file standing in for standard error, read back whole.
class ErrorFile {
public:
    ErrorFile() : file_(std::tmpfile()) {}
    ~ErrorFile() { std::fclose(file_); }
    int Fd() const { return fileno(file_); }
    std::string Text() const {
        std::string text;
        char buffer[256];
        for (ssize_t n, at = 0; (n = pread(Fd(), buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, std::size_t(n));
        return text;
    }

private:
    std::FILE* file_;
};

TEST(Console, IsNotSilencedWhenItsDescriptorIsRedirected) {
    ErrorFile err;
    Console console(err.Fd());
    console.SetCommand("render");
    // What silencing a codec library does to descriptor 2 while a file is read.
    const int saved = dup(err.Fd());
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, err.Fd());
    console.Note("values outside 0..1 are clipped");
    console.Error("frame 3: could not be read");
    dup2(saved, err.Fd());
    close(null);
    close(saved);
    EXPECT_EQ(err.Text(), "quivara render: note: values outside 0..1 are clipped\n"
                          "quivara render: frame 3: could not be read\n");
}

TEST(Console, SaysEachNoteOnceAndNothingButErrorsWhenQuiet) {
    ErrorFile err;
    Console console(err.Fd());
    console.Note("a");
    console.Note("b");
    console.Note("a");
    console.SetQuiet(true);
    console.Note("c");
    console.Status("[####......]  40%");
    console.EndStatus("wrote out.png");
    console.Error("failed");
    console.SetQuiet(false);
    console.Note("a");  // said already, even before the quiet
    EXPECT_EQ(err.Text(), "quivara: note: a\nquivara: note: b\nquivara: failed\n");
    EXPECT_FALSE(console.ShowsStatus()) << "a file is not a terminal";
}

}  // namespace
}  // namespace Quivara::Cli
#endif
