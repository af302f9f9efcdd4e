/*
 * Builds a free file name beside the input by trying numbered suffixes in turn, with the caller's
 * functions deciding which names are taken.
 */
#include "cli/preview/SaveName.h"

#include "cli/job/Inputs.h"

#include <filesystem>

namespace Quivara::Cli::Preview {

std::string SaveName(const std::string& input, const std::function<bool(const std::string&)>& exists,
                     const std::function<bool(const std::string&)>& writable) {
    namespace fs = std::filesystem;
    const fs::path path = IsTestCard(input) ? fs::path("testcard.png") : fs::path(input);
    std::string extension = path.extension().string();
    // The "x" makes a file name of the extension: std::filesystem sees no extension in ".exr"
    // alone.
    if (extension.empty() || !writable("x" + extension)) extension = ".png";
    const fs::path stem = path.parent_path() / path.stem();
    for (int n = 1;; ++n) {
        const std::string name = stem.string() + (n == 1 ? "-preview" : "-preview-" + std::to_string(n)) + extension;
        if (!exists(name)) return name;
    }
}

}  // namespace Quivara::Cli::Preview
