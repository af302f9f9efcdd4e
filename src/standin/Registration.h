// What a module says about itself: the registration call's arguments and the
// registration resource's properties, and whether the two agree.
#pragma once

#include "host/Protocol.h"

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quivara::Standin {

// As handed to the host's RegisterEffect.
struct Registration {
    std::string NameKey;
    std::string MatchName;
    std::string CategoryKey;
    std::string EntryPoint;
    std::uint32_t Kind = 0;
    std::int32_t InterfaceMajor = 0;
    std::int32_t InterfaceMinor = 0;
    std::int32_t Last = 0;
    std::int32_t Result = 0;  // what the entry function returned
    bool Called = false;
};

struct ResourceProperty {
    std::uint32_t Vendor = 0;
    std::uint32_t Key = 0;
    std::uint32_t Id = 0;
    std::uint32_t Length = 0;  // as stored; the data is padded to a multiple of 4
    std::vector<std::uint8_t> Data;
};

class ResourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct RegistrationResource {
    std::uint16_t Version = 0;
    std::uint32_t Reserved = 0;
    std::vector<ResourceProperty> Properties;

    // Throws ResourceError on a truncated record or bytes left after the last property.
    static RegistrationResource Parse(std::span<const std::uint8_t> bytes);

    const ResourceProperty* Find(const char (&key)[5]) const;
    // Typed readers; each throws ResourceError when the property is missing or malformed.
    std::string CountedText(const char (&key)[5]) const;
    std::string TerminatedText(const char (&key)[5]) const;
    std::uint32_t Word(const char (&key)[5]) const;
};

// A four-character code as text (FourCC of Protocol.h the other way), '?' for what is
// not printable.
std::string FourCCText(std::uint32_t code);

// The display text of a localization key, what follows its "=".
std::string DisplayText(const std::string& key);

// Each way the call and the resource disagree, as a sentence; empty when they agree.
std::vector<std::string> Disagreements(const Registration& call, const RegistrationResource& resource);

}  // namespace Quivara::Standin
