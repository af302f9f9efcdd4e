// The file side's test program. The image library's reads run in workers, the running
// program started again with a hidden command: this one then serves as the tool would,
// and otherwise runs the tests.
#include "cli/files/worker/Worker.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (Quivara::Cli::Files::IsReadWorker(argc, argv)) return Quivara::Cli::Files::RunReadWorker(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
