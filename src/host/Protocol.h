// The host's protocol facts: status codes, command selectors, flag bits, callback and
// suite names, the version packing and the registration resource's address in a module
// file. Module and stand-in host both take them from here, so no number is written twice.
//
// The resource facts are also read by the build (cmake/HostProtocol.cmake reads the lines
// `ResourceType`, `ResourceId`, `ResourceLanguage` and `ResourceSectionName` as written
// here, to configure the Linux section and the Windows resource script): keep each on one
// line in this form.
#pragma once

#include <cstdint>
#include <string>

extern "C" {

// ---- Status codes -----------------------------------------------------------------
// Every operation and command returns a signed 32-bit code; 0 is success, and a module
// passes any other host code on unchanged. These are the codes the effect makes itself.
enum : std::int32_t {
    ErrorNone = 0,
    // Global set-up found no memory for its block.
    ErrorOutOfMemory = 4,
    // Something a render needs is missing or unusable: the suite provider or a suite, a
    // strip of a size below 1, an Antialiasing choice that is not one of its items.
    ErrorCannotContinue = 516,
    // A memory block could not be had (or could not be described in the host's records).
    ErrorMemoryFull = -108,
};

// ---- Command selectors ----------------------------------------------------------------
enum : std::int32_t {
    CmdAbout = 0,
    CmdGlobalSetup = 1,
    CmdGlobalTeardown = 3,
    CmdParamsSetup = 4,
    CmdRender = 11,
};

// ---- Parameter type codes ------------------------------------------------------------
enum : std::int32_t {
    ParamTypeLayer = 0,
    ParamTypeFixedSlider = 2,
    ParamTypeAngle = 3,
    ParamTypePopup = 7,
};

// ---- Flag bits -----------------------------------------------------------------------
enum : std::uint32_t {
    // HostOutput::OutFlags: show MessageText to the user.
    OutFlagShowMessage = 0x100,
    // HostOutput::OutFlags at global set-up, the capabilities (also in the resource).
    OutFlagChangesWithTime = 0x4,  // the output changes with time alone
    OutFlagRenders16Bit = 0x2000000,  // renders buffers of 16 bits per channel

    // ImageBuffer::Flags: 8-byte pixels of four 16-bit channels; clear: 4-byte pixels.
    ImageFlag16Bit = 0x1,
    // ImageBuffer::Flags of a buffer the effect allocates for the host to read (the strip):
    // every such buffer carries the first, a 16-bit one also the second. What they mean is
    // the host's business; it expects them set.
    ImageFlagModuleBuffer = 0x2,
    ImageFlagModuleBuffer16 = 0x1000000,
};

// OpenStringTable's second argument: the only value hosts accept.
enum : std::int32_t { StringTableOpenFlags = 4048 };

// ---- Callbacks and suites --------------------------------------------------------------
// GetCallbackAddress ids of the sampling functions.
enum : std::int32_t {
    CallbackSample8 = 2,
    CallbackSample16 = 31,
};

}  // extern "C"

// The suite that reads an angle parameter at full precision (AngleParamSuite).
inline constexpr char AngleParamSuiteName[] = "PF AngleParamSuite";
inline constexpr std::int32_t AngleParamSuiteVersion = 1;

// ---- How far sample positions reach ------------------------------------------------------
// Sample positions are 16.16 Fixed: columns and rows past 32767 cannot be addressed, and
// a host asked to sample there would hand back transparent black. Every frame a host of
// ours renders is checked against this one statement of the reach.
inline constexpr std::int32_t MaxSampledSide = 32767;

constexpr bool WithinSampleReach(std::int64_t width, std::int64_t height) {
    return width <= MaxSampledSide && height <= MaxSampledSide;
}

// "40000x2 pixels is too large: the host's 16.16 sample positions reach 32767 pixels a side"
inline std::string SampleReachRefusal(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height) +
           " pixels is too large: the host's 16.16 sample positions reach " + std::to_string(MaxSampledSide) +
           " pixels a side";
}

// ---- Codes and versions ------------------------------------------------------------------

// A four-character code is the integer whose bytes, most significant first, spell it;
// stored little-endian, its characters appear reversed ("eFKT" as "TKFe").
constexpr std::uint32_t FourCC(const char (&c)[5]) {
    return (std::uint32_t(std::uint8_t(c[0])) << 24) | (std::uint32_t(std::uint8_t(c[1])) << 16) |
           (std::uint32_t(std::uint8_t(c[2])) << 8) | std::uint32_t(std::uint8_t(c[3]));
}

// The kind of module the registration names: an effect.
inline constexpr std::uint32_t ModuleKindEffect = FourCC("eFKT");

// An effect's version word: major, minor, patch, stage and build in 13, 4, 4, 2 and 9 bits,
// from the most significant down.
constexpr std::uint32_t PackVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch,
                                    std::uint32_t stage, std::uint32_t build) {
    return (major << 19) + (minor << 15) + (patch << 11) + (stage << 9) + build;
}
constexpr std::uint32_t VersionMajor(std::uint32_t v) { return v >> 19; }
constexpr std::uint32_t VersionMinor(std::uint32_t v) { return (v >> 15) & 0xF; }
constexpr std::uint32_t VersionPatch(std::uint32_t v) { return (v >> 11) & 0xF; }
constexpr std::uint32_t VersionStage(std::uint32_t v) { return (v >> 9) & 0x3; }
constexpr std::uint32_t VersionBuild(std::uint32_t v) { return v & 0x1FF; }

// ---- The registration resource in a module file -------------------------------------------
// Windows: a resource of this type, id and language. Linux: an ELF section of this name.
inline constexpr char ResourceType[] = "PIPL";
inline constexpr std::int32_t ResourceId = 16000;
inline constexpr std::int32_t ResourceLanguage = 1033;  // English (United States)
inline constexpr char ResourceSectionName[] = ".pipl";

static_assert(ModuleKindEffect == 0x65464B54);
static_assert(PackVersion(2, 7, 1, 3, 0) == 0x00138E00 && VersionMinor(0x00138E00) == 7 &&
              VersionStage(0x00138E00) == 3);
