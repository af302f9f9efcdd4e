// An OpenEXR part's header as the rest of the file side sees it, the way the image library
// presents it: its channels in the library's order, and its attributes under the library's
// names and types; and back, the metadata record written into a header the way the library
// writes it. Only the OpenEXR back-end includes this (it names the library's types).
#pragma once

#include "cli/files/Metadata.h"

#include <OpenEXR/ImfCompression.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfPixelType.h>

#include <string>
#include <vector>

namespace Quivara::Cli::Files::Exr {

struct ExrChannel {
    std::string Name;
    Imf::PixelType Type = Imf::HALF;
};

// The channels of `header` in the order the library hands them on: by layer (the name up
// to its last dot), then the known names of each layer (R, G, B, then Y, real and imag,
// alpha, the premultiplied colours, Z, Depth and Zback; X too where its layer has a Y or a
// Z), then the rest in the file's (alphabetical) order. `alpha` is the first channel
// named A or Alpha (any case, in any layer), -1 for none.
std::vector<ExrChannel> OrderedChannels(const Imf::ChannelList& channels, int& alpha);

// The compression's name as the library gives it ("zip", "piz", "dwab", ...).
const char* CompressionName(Imf::Compression compression);

// The attributes the library's reader gives for part 0 of a file of `parts` parts: its
// colour space and texture facts first, the compression, then every attribute of a type
// it knows, in the header's order, a few renamed to its standard names (owner Copyright,
// comments ImageDescription, capDate DateTime, xDensity XResolution, ...), then what it
// derives (the resolution's Y and unit, the part's name, the number of parts).
FileMetadata ReadAttributes(const Imf::Header& header, int parts);

// What the library's writer makes of a metadata record: the header's compression (and its
// zip or DWA level), line order and attributes, each value of a type OpenEXR holds under
// the name OpenEXR gives it, the others left out, and the capture date, if none is given,
// the moment of writing.
void WriteAttributes(const FileMetadata& metadata, Imf::Header& header);

}  // namespace Quivara::Cli::Files::Exr
