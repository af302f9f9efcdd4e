// Names as the tool compares them: option values and file extensions in lower case, so
// that "PNG", ".Mp4" and "High" are the names they look like.
#pragma once

#include <cctype>
#include <filesystem>
#include <string>

namespace Quivara::Cli {

inline std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ".mp4" for "Clip.MP4"; empty for a name without an extension.
inline std::string LowerExtension(const std::string& path) {
    return Lower(std::filesystem::path(path).extension().string());
}

}  // namespace Quivara::Cli
