#include "StringTable.h"

namespace Quivara {
namespace {

// Each text is its key, "=", and the default text. The copyright line is ours to word.
// The table lies in writable memory because the host owns what it does with it; the
// module itself never writes it.
StringEntry Entries[] = {
    {"$$$/KV/Quivara/LStr/0000=Quivara, v%ld.%ld#{cr}#{cr}Copyright 2026 Quivara developers. "
     "All rights reserved.#{cr}#{cr}Use a wave to distort a layer along an axis.", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0001=Wave Type", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0002=Wave Height", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0003=Wave Width", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0004=Direction", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0005=Wave Speed", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0006=Pinning", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0007=Phase", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0008=Antialiasing (Best Quality)", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0009=Sine|Square|Triangle|Sawtooth|Circle|Semicircle|Uncircle|Noise|Smooth Noise",
     {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0010=Low|Medium|High", {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0011=None|All Edges|Center|(-|Left Edge|Top Edge|Right Edge|Bottom Edge|(-|"
     "Horizontal Edges|Vertical Edges",
     {0, 0, 0}},
    {"$$$/KV/Quivara/LStr/0012=insufficient memory for Quivara.", {0, 0, 0}},
    {nullptr, {~std::uint64_t{0}, ~std::uint64_t{0}, 0}},  // terminator, counted
};

StringTableDescriptor Descriptor = {"FX", sizeof(Entries) / sizeof(Entries[0]), Entries};
static_assert(sizeof(Entries) / sizeof(Entries[0]) == 14);

}  // namespace

StringTableDescriptor* const StringTable = &Descriptor;

}  // namespace Quivara
