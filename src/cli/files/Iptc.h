// The IPTC records (IIM, record 2) as the file side's named values, and back, as the image
// library reads and writes them: its table of datasets and names ("IPTC:City", "Keywords"),
// repeatable datasets joined with "; ", and the common name it also gives a dataset
// ("Software" for IPTC:OriginatingProgram) where none is set yet. A JPEG holds the records
// in the image-resource block of its APP13 marker, a TIFF in its tag 33723; the records
// themselves are the same, and so are their values.
#pragma once

#include "Metadata.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Quivara::Cli::Files::Iptc {

// A dataset the library names: whether it joins repeats with "; ", and the common name it
// also gives (and writes from), if any.
struct Dataset {
    std::uint8_t Number;
    const char* Name;
    bool Repeatable;
    const char* Alias;
};

std::span<const Dataset> Datasets();
// The dataset named `name`, by its own name or its common one; null for none.
const Dataset* DatasetNamed(std::string_view name);

// The records' values added to `into`, as the library adds them. False: the records run
// past `records`, where the library reads on into whatever memory follows.
bool Decode(std::span<const std::uint8_t> records, FileMetadata& into);

// The records the library's writer makes of `values`: each named dataset in its table's
// order (a repeatable one split at semicolons, each part stripped, empty parts left out),
// then the dataset again from its common name where the value has one. Empty for none.
std::vector<std::uint8_t> Encode(const FileMetadata& values);

}  // namespace Quivara::Cli::Files::Iptc
