// Where Save puts the full render: beside the input, under a name no file has yet.
#pragma once

#include <functional>
#include <string>

namespace Quivara::Cli::Preview {

// "plate-preview.exr" beside "shots/plate.exr" (the test card's in the current folder,
// "testcard-preview.png"); then "-preview-2", "-preview-3", ... until `exists` says no
// file has that name. The extension is the input's own, or ".png" where `writable` says
// no format writes it.
std::string SaveName(const std::string& input, const std::function<bool(const std::string&)>& exists,
                     const std::function<bool(const std::string&)>& writable);

}  // namespace Quivara::Cli::Preview
