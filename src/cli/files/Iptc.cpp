/*
 * Turns a run of binary IPTC records into named string values and back, with one static table
 * driving both directions. Decode walks the bytes record by record, finds each dataset number in
 * the table and stores its text under the dataset's name, and under its common name when that one
 * is still missing. Encode walks the table instead, so its output follows table order whatever
 * order the values were set in. Text is cut at its first NUL both ways.
 */
#include "Iptc.h"

#include <algorithm>
#include <string>

namespace Quivara::Cli::Files::Iptc {
namespace {

// Numbers must stay distinct, because Decode stops at the first match. The row order is the order
// Encode writes in. A null last field means the dataset has no common name.
constexpr Dataset Table[] = {
    {3, "IPTC:ObjectTypeReference", false, nullptr},
    {4, "IPTC:ObjectAttributeReference", true, nullptr},
    {5, "IPTC:ObjectName", false, nullptr},
    {7, "IPTC:EditStatus", false, nullptr},
    {10, "IPTC:Urgency", false, nullptr},
    {12, "IPTC:SubjectReference", true, nullptr},
    {15, "IPTC:Category", false, nullptr},
    {20, "IPTC:SupplementalCategories", true, nullptr},
    {22, "IPTC:FixtureIdentifier", false, nullptr},
    {25, "Keywords", true, nullptr},
    {26, "IPTC:ContentLocationCode", true, nullptr},
    {27, "IPTC:ContentLocationName", true, nullptr},
    {30, "IPTC:ReleaseDate", false, nullptr},
    {35, "IPTC:ReleaseTime", false, nullptr},
    {37, "IPTC:ExpirationDate", false, nullptr},
    {38, "IPTC:ExpirationTime", false, nullptr},
    {40, "IPTC:Instructions", false, nullptr},
    {45, "IPTC:ReferenceService", true, nullptr},
    {47, "IPTC:ReferenceDate", false, nullptr},
    {50, "IPTC:ReferenceNumber", true, nullptr},
    {55, "IPTC:DateCreated", false, nullptr},
    {60, "IPTC:TimeCreated", false, nullptr},
    {62, "IPTC:DigitalCreationDate", false, nullptr},
    {63, "IPTC:DigitalCreationTime", false, nullptr},
    {65, "IPTC:OriginatingProgram", false, "Software"},
    {70, "IPTC:ProgramVersion", false, nullptr},
    {80, "IPTC:Creator", true, "Artist"},
    {85, "IPTC:AuthorsPosition", true, nullptr},
    {90, "IPTC:City", false, nullptr},
    {92, "IPTC:Sublocation", false, nullptr},
    {95, "IPTC:State", false, nullptr},
    {100, "IPTC:CountryCode", false, nullptr},
    {101, "IPTC:Country", false, nullptr},
    {103, "IPTC:TransmissionReference", false, nullptr},
    {105, "IPTC:Headline", false, nullptr},
    {110, "IPTC:Provider", false, nullptr},
    {115, "IPTC:Source", false, nullptr},
    {116, "IPTC:CopyrightNotice", false, "Copyright"},
    {118, "IPTC:Contact", false, nullptr},
    {120, "IPTC:Caption", false, "ImageDescription"},
    {121, "IPTC:LocalCaption", false, nullptr},
    {122, "IPTC:CaptionWriter", false, nullptr},
    {184, "IPTC:JobID", false, nullptr},
    {185, "IPTC:MasterDocumentID", false, nullptr},
    {186, "IPTC:ShortDocumentID", false, nullptr},
    {187, "IPTC:UniqueDocumentID", false, nullptr},
    {188, "IPTC:OwnerID", false, nullptr},
    {221, "IPTC:Prefs", false, nullptr},
    {225, "IPTC:ClassifyState", false, nullptr},
    {228, "IPTC:SimilarityIndex", false, nullptr},
    {230, "IPTC:DocumentNotes", false, nullptr},
    {231, "IPTC:DocumentHistory", false, nullptr},
};

std::string_view Strip(std::string_view s) {
    constexpr std::string_view space = " \t\n\r\f\v";
    const std::size_t first = s.find_first_not_of(space);
    // Text of blanks alone ends here; substr would throw if given npos as its start.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// Without a NUL, find gives npos and substr keeps the whole text.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

MetaValue StringValue(std::string name, std::string value) {
    return MetaValue{std::move(name), ValueType{ValueType::Base::String}, {}, {std::move(value)}};
}

}  // namespace

std::span<const Dataset> Datasets() { return Table; }

const Dataset* DatasetNamed(std::string_view name) {
    for (const Dataset& d : Table) {
        // The comparison is exact, case included. Alias is tested for null first, since a
        // string_view cannot be compared with a null pointer.
        if (name == d.Name || (d.Alias != nullptr && name == d.Alias)) return &d;
    }
    return nullptr;
}

bool Decode(std::span<const std::uint8_t> records, FileMetadata& m) {
    const std::uint8_t* at = records.data();
    std::ptrdiff_t left = std::ptrdiff_t(records.size());
    while (left > 0) {
        // A record: 1C, the record number (2, or 1, which the library skips), the dataset,
        // a 16-bit size, the data.
        if (left < 2) return false;
        // Bytes that don't start a record end the walk as a success, keeping what was read so far;
        // fewer than two left over count as cut short.
        if (at[0] != 0x1C || (at[1] != 2 && at[1] != 1)) break;
        if (left < 5) return false;
        const int record = at[1], number = at[2];
        // The size is big-endian: bytes 01 2C give 1 * 256 + 44 = 300.
        const std::ptrdiff_t bytes = at[3] << 8 | at[4];
        if (bytes > left - 5) {
            // Values from earlier records are already in `m` when this returns false.
            if (record == 2) return false;  // the library reads its value past the end
            break;
        }
        at += 5;
        left -= 5;
        if (record == 2) {
            const std::string_view value = UpToNul(std::string_view(reinterpret_cast<const char*>(at), std::size_t(bytes)));
            for (const Dataset& d : Table) {
                if (d.Number != number) continue;
                // Copied out of `records`; only a repeatable value loses its outer blanks.
                const std::string kept(d.Repeatable ? Strip(value) : value);
                // The library's look-ups and settings ignore case; its check for the common
                // name does not.
                if (d.Repeatable) {
                    const MetaValue* old = FindIgnoringCase(m, d.Name, ValueType::Base::String);
                    // "a" then "b" gives "a; b"; the first value, or one after an empty string,
                    // gets no separator.
                    std::string joined = old != nullptr && !old->Strings.empty() ? old->Strings[0] : "";
                    if (!joined.empty()) joined += "; ";
                    SetIgnoringCase(m, StringValue(d.Name, joined + kept));
                } else {
                    // A later record of the same number replaces the earlier value.
                    SetIgnoringCase(m, StringValue(d.Name, kept));
                }
                // Once the common name exists it is left alone: records 80 "Ann" and "Bob" give
                // "Ann; Bob" as IPTC:Creator but only "Ann" as Artist.
                if (d.Alias != nullptr && m.Find(d.Alias) == nullptr) SetIgnoringCase(m, StringValue(d.Alias, kept));
                break;
            }
        }
        at += bytes;
        left -= bytes;
    }
    return true;
}

std::vector<std::uint8_t> Encode(const FileMetadata& values) {
    std::vector<std::uint8_t> out;
    // An empty value is left out: the library's writer fails on one (an assertion).
    const auto put = [&](std::uint8_t number, std::string_view s) {
        if (s.empty()) return;
        // The size field has two bytes, so longer text is cut to 65534 bytes.
        const std::size_t n = std::min<std::size_t>(s.size(), 0xffff - 1);
        out.insert(out.end(), {0x1C, 0x02, number, std::uint8_t(n >> 8), std::uint8_t(n & 0xff)});
        out.insert(out.end(), s.begin(), s.begin() + std::ptrdiff_t(n));
    };
    for (const Dataset& d : Table) {
        if (const auto s = values.String(d.Name)) {
            const std::string_view all = UpToNul(*s);
            if (d.Repeatable) {
                std::size_t from = 0;
                // "a; b" has size 4: the first part ends at 1, the next starts at 2 and runs to 4,
                // then `from` is 5 and the loop stops. A trailing semicolon leaves `from` equal to
                // the size, which substr accepts, giving an empty part.
                while (from <= all.size()) {
                    const std::size_t semicolon = std::min(all.find(';', from), all.size());
                    const std::string_view part = Strip(all.substr(from, semicolon - from));
                    if (!part.empty()) put(d.Number, part);
                    from = semicolon + 1;
                }
            } else {
                put(d.Number, all);
            }
        }
        if (d.Alias != nullptr) {
            // The common name's value goes out as one record, unsplit even for a repeatable
            // dataset.
            if (const auto s = values.String(d.Alias)) put(d.Number, UpToNul(*s));
        }
    }
    return out;
}

}  // namespace Quivara::Cli::Files::Iptc
