// The host's records and operations as an effect module sees them; the numbers they
// carry (codes, selectors, flag bits, ids) are in Protocol.h.
//
// Everything here crosses the boundary between the host and a dynamically loaded
// module, possibly built by another compiler for another platform (the Windows DLL
// and the Linux shared object must agree byte for byte). So: standard-layout
// records of fixed-width fields only, explicit padding, no `long` (4 bytes on
// Windows, 8 on Linux), no constructors, no std:: classes. The byte layouts that
// hosts and modules rely on are pinned with static_asserts at the end.
#pragma once

#include "Protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// 16.16 fixed point: 65536 is 1.0.
typedef std::int32_t Fixed;

// A host ratio: signed numerator over unsigned denominator.
struct Ratio {
    std::int32_t Numerator;
    std::uint32_t Denominator;
};

// Pixel rectangle; right and bottom are exclusive.
struct Rect {
    std::int32_t Left;
    std::int32_t Top;
    std::int32_t Right;
    std::int32_t Bottom;
};

// A memory handle holds the address of its block: the block is `*handle`.
typedef void** MemHandle;

// Pixels as the host stores them. The effect never touches channels itself; the
// layouts are here so that host and tests agree on them. 16-bit channels use the
// full range 0..65535.
struct Pixel8 {
    std::uint8_t Red, Green, Blue, Alpha;
};
struct Pixel16 {
    std::uint16_t Red, Green, Blue, Alpha;
};

struct ImageBuffer {
    MemHandle Handle;  // only in buffers a module allocated; always the first field
    std::uint32_t Flags;  // ImageFlag... (Protocol.h)
    std::int32_t Reserved0;
    void* PixelData;  // top-left pixel
    std::int32_t RowBytes;  // distance between rows; hosts may pad rows
    std::int32_t Width;
    std::int32_t Height;
    Rect Extent;
    std::int32_t OriginX;
    std::int32_t OriginY;
    std::int32_t Reserved1;
};

// Sampling parameters. An effect sets only Source; zero elsewhere asks the host for
// its default filter and edge treatment.
struct SampleRecord {
    std::int32_t Filter;
    std::int32_t EdgeMode;
    std::uint32_t Flags;
    std::int32_t Reserved;
    const ImageBuffer* Source;
    void* HostReserved[2];
};

// ---- Parameters -------------------------------------------------------------

struct PopupValue {
    std::int32_t Value;  // item number, from 1
    std::int16_t ItemCount;
    std::int16_t DefaultItem;
    const char* Items;  // items separated by "|"
};

struct FixedSliderValue {
    Fixed Value;
    std::uint8_t HostArea[64];  // the host's; never written by an effect
    Fixed ValidMin;
    Fixed ValidMax;
    Fixed SliderMin;
    Fixed SliderMax;
    Fixed Default;
    std::int16_t Precision;  // decimals shown
    std::uint16_t DisplayFlags;
};

struct AngleParamValue {
    Fixed Value;  // degrees
    Fixed Default;
};

// Every type's value starts at the same place, so the parts overlay each other.
union ParamValue {
    PopupValue Popup;
    FixedSliderValue Slider;
    AngleParamValue Angle;
    ImageBuffer Layer;  // parameter 0: the input layer, in place
};

enum { ParamNameCapacity = 32 };  // 31 characters and the NUL

struct ParamSlot {
    std::int32_t Reserved0;  // the host's leading fields
    std::int32_t Reserved1;
    std::int32_t Type;
    char Name[ParamNameCapacity];
    std::uint32_t Flags;
    ParamValue Value;
};

// ---- Host operations and records ----------------------------------------------

typedef void* EffectRef;  // opaque; handed back to the host

typedef std::int32_t (*SamplePixel8Fn)(EffectRef, Fixed x, Fixed y, const SampleRecord*, Pixel8* out);
typedef std::int32_t (*SamplePixel16Fn)(EffectRef, Fixed x, Fixed y, const SampleRecord*, Pixel16* out);
// Stores the function for `id` (CallbackSample8 or CallbackSample16) in *fn.
typedef std::int32_t (*GetCallbackAddressFn)(EffectRef, std::int32_t quality, std::int32_t flags, std::int32_t id,
                                             void** fn);
// Null rectangles copy the whole source into the whole destination; otherwise the source
// rectangle is scaled onto the destination rectangle.
typedef std::int32_t (*CopyImageFn)(EffectRef, const ImageBuffer* src, ImageBuffer* dst, const Rect* srcRect,
                                    const Rect* dstRect);
typedef MemHandle (*NewHandleFn)(std::uint64_t size);
typedef void* (*LockHandleFn)(MemHandle);
typedef std::int32_t (*DisposeHandleFn)(MemHandle);
typedef double (*MathFn)(double);
// Rows done of rows in all; non-zero stops the render.
typedef std::int32_t (*ProgressFn)(EffectRef, std::int32_t done, std::int32_t total);

struct HostUtilities {
    SamplePixel8Fn SamplePixel8;
    SamplePixel16Fn SamplePixel16;
    GetCallbackAddressFn GetCallbackAddress;
    CopyImageFn CopyImage;
    NewHandleFn NewHandle;
    LockHandleFn LockHandle;
    DisposeHandleFn DisposeHandle;
    MathFn Sine;
    MathFn Cosine;
    MathFn SquareRoot;
    // Both write into a buffer without being told its size: callers bound the text.
    std::int32_t (*FormatText)(char* dest, const char* format, ...);
    std::int32_t (*CopyText)(char* dest, const char* text);
};

struct SuiteProvider {
    // Stores the suite in *suite, or leaves it null.
    std::int32_t (*SuiteAcquire)(const char* name, std::int32_t version, const void** suite);
    std::int32_t (*SuiteRelease)(const char* name, std::int32_t version);
};

// AngleParamSuiteName, version AngleParamSuiteVersion (Protocol.h).
struct AngleParamSuite {
    std::int32_t (*AngleValue)(EffectRef, const ParamSlot* param, double* degrees);
};

struct HostInput {
    std::int32_t (*AddParam)(EffectRef, std::int32_t index, const ParamSlot* param);
    ProgressFn Progress;
    // *table holds the descriptor's address in, the table handle out.
    std::int32_t (*OpenStringTable)(void** table, std::int32_t flags);
    const char* (*GetString)(void* table, std::int32_t index, std::int32_t, std::int32_t);
    std::int32_t (*CloseStringTable)(void** table);
    HostUtilities* Utilities;
    EffectRef Effect;
    std::int32_t Quality;  // 0 low, otherwise high
    std::int32_t CurrentTime;  // in 1/TimeScale seconds
    std::uint32_t TimeScale;
    Ratio DownsampleX;
    Ratio DownsampleY;
    Ratio PixelAspect;
    std::int32_t Reserved;
    MemHandle GlobalHandle;
    SuiteProvider* Suites;  // may be null
};

enum { MessageTextCapacity = 256 };

struct HostOutput {
    std::uint32_t Version;
    std::int32_t Reserved;
    MemHandle GlobalHandle;
    std::int32_t ParamCount;
    std::uint32_t OutFlags;
    char MessageText[MessageTextCapacity];
};

// ---- Localized strings ------------------------------------------------------------

struct StringEntry {
    const char* Text;  // "key=default text"
    std::uint64_t Spare[3];
};

struct StringTableDescriptor {
    const char* Group;
    std::uint64_t Count;  // entries, the terminator included
    StringEntry* Entries;
};

// ---- Entry points -----------------------------------------------------------------

typedef std::int32_t (*FilterMainFn)(std::int32_t cmd, HostInput*, HostOutput*, ParamSlot** params,
                                     ImageBuffer* output, void* reserved);

typedef std::int32_t (*RegisterEffectFn)(void* hostRef, const char* nameKey, const char* matchName,
                                         const char* categoryKey, const char* entryPoint,
                                         std::uint32_t kind, std::int32_t interfaceMajor,
                                         std::int32_t interfaceMinor, std::int32_t last);

typedef std::int32_t (*PluginDataEntryFn)(void* hostRef, RegisterEffectFn registerEffect);

}  // extern "C"

// Layouts that both sides of the boundary rely on.
static_assert(sizeof(void*) == 8, "the host records are laid out for 64-bit modules");
static_assert(sizeof(StringEntry) == 32 && offsetof(StringEntry, Spare) == 8);
static_assert(sizeof(StringTableDescriptor) == 24 && offsetof(StringTableDescriptor, Count) == 8 &&
              offsetof(StringTableDescriptor, Entries) == 16);
static_assert(offsetof(ImageBuffer, Handle) == 0);  // the handle comes first
static_assert(offsetof(ImageBuffer, Flags) == 8 && offsetof(ImageBuffer, PixelData) == 16 &&
              offsetof(ImageBuffer, RowBytes) == 24 && offsetof(ImageBuffer, Width) == 28 &&
              offsetof(ImageBuffer, Height) == 32 && offsetof(ImageBuffer, Extent) == 36 &&
              sizeof(ImageBuffer) == 64);
static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8);
// The value parts overlay: the pop-up's count and default share the angle's default
// and the start of the slider's host area; the item list follows them.
static_assert(offsetof(PopupValue, ItemCount) == 4 && offsetof(PopupValue, DefaultItem) == 6 &&
              offsetof(PopupValue, Items) == 8);
static_assert(offsetof(AngleParamValue, Default) == 4);
static_assert(offsetof(FixedSliderValue, HostArea) == 4 && offsetof(FixedSliderValue, ValidMin) == 68 &&
              offsetof(FixedSliderValue, ValidMax) == 72 && offsetof(FixedSliderValue, SliderMin) == 76 &&
              offsetof(FixedSliderValue, SliderMax) == 80 && offsetof(FixedSliderValue, Default) == 84 &&
              offsetof(FixedSliderValue, Precision) == 88 &&
              offsetof(FixedSliderValue, DisplayFlags) == 90);
static_assert(offsetof(ParamSlot, Type) == 8 && offsetof(ParamSlot, Name) == 12 &&
              offsetof(ParamSlot, Flags) == 44 && offsetof(ParamSlot, Value) == 48 &&
              sizeof(ParamValue) == 96 && sizeof(ParamSlot) == 144);
static_assert(offsetof(HostOutput, GlobalHandle) == 8 && offsetof(HostOutput, OutFlags) == 20 &&
              offsetof(HostOutput, MessageText) == 24);
static_assert(offsetof(HostInput, Utilities) == 40 && offsetof(HostInput, GlobalHandle) == 96 &&
              offsetof(HostInput, Suites) == 104 && sizeof(HostInput) == 112);
