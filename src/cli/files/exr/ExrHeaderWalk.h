// The OpenEXR header walked as the file lays it out, before any library trusts it: both
// OpenEXR back-ends (the direct one and the image library's) run this first.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace Quivara::Cli::Files {

// The header's attributes (name, type, a 32-bit size, the value), then the chunks of a
// plain scanline file (the offset table, each chunk's 32-bit size), against the bytes left:
// the library allocates an attribute's or a chunk's announced size before it reads it (a
// 1 KB file took 3 GB). Attributes of a fixed-size type must say that size, a channel list
// must end where its size says, and tiles must not be far larger than the picture. Throws
// std::runtime_error "PATH: reason"; returns quietly where the header is too broken to walk
// (the library then says what is wrong).
void CheckExrHeaderSizes(const std::string& path, std::ifstream& in, std::uint64_t fileBytes);

}  // namespace Quivara::Cli::Files
