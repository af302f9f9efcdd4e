// An ICC profile's header and its description and copyright as the named values the image
// library gives beside the profile itself ("ICCProfile:device_class" "Display device
// profile", "ICCProfile:profile_description", ...), for the readers of formats that embed
// profiles (PNG's iCCP, JPEG's APP2).
#pragma once

#include "Metadata.h"

#include <cstdint>
#include <span>

namespace Quivara::Cli::Files {

// Adds the profile (IccProfileName) and what its header and text tags say to `into`.
// False when the profile holds what this decoder cannot be sure to read as the library
// does (a text tag outside the profile, or too short for its type): the file is then the
// library's to read. A profile whose header is not one (too short, a size or signature
// that does not match) is kept alone, as the library keeps it.
bool AddIccProfile(std::span<const std::uint8_t> profile, FileMetadata& into);

}  // namespace Quivara::Cli::Files
