// The values of the effect's registered parameters as every front end reads and writes
// them: each starts at its registered default; text (a command line's) and real numbers
// (a script's or a host's) become the words the host stores (an item number, a Fixed),
// with one message for each value refused; and a stored value becomes text again. What
// the registration cannot say about a parameter (its unit, an angle's period) is noted
// here once too.
#pragma once

#include "standin/Host.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Quivara::Standin {

// A value refused. what() says why, as the end of a message that a front end begins with
// the option or keyword and the value given: "expected -32000 to 32000".
class ValueError : public std::runtime_error {
public:
    explicit ValueError(const std::string& why, bool passedUnchecked = false)
        : std::runtime_error(why), passedUnchecked_(passedUnchecked) {}
    // A number the host's word holds but the registration's range refuses: what the
    // tool's --unchecked would pass.
    bool PassedUnchecked() const { return passedUnchecked_; }

private:
    bool passedUnchecked_;
};

// What the registration cannot say about a parameter, by its display name.
struct ParamNote {
    const char* Name;
    const char* Unit;         // after the name in a help line ("in pixels at full resolution"), or ""
    const char* Kind;         // the value's kind for a help line: PIXELS, REAL, DEGREES, ITEM
    const char* UnitKind;     // "pixels", "degrees", or "" for a plain number
    double Period;            // an angle's period in degrees (a turn of Direction, 256 for Phase), or 0
    const char* Description;  // one sentence for a host's property list
};
// The note of `param`; a parameter the notes do not know gets a plain one.
ParamNote NoteOf(const RegisteredParam& param);

// The value of each parameter as the host stores it until told another; element i is
// parameter i + 1.
std::vector<std::int32_t> DefaultValues(const std::vector<RegisteredParam>& params);

// A Fixed value for a message: "10", "0.5", "-32000" (six significant digits).
std::string FixedText(Fixed v);

// A stored value as command-line text that reads back to the same value: an item's
// spelling (its number for a separator or a number past the items), a Fixed value's
// shortest exact decimal.
std::string ValueText(const RegisteredParam& param, std::int32_t value);

// What a slider or an angle takes, for messages: a slider's valid range, "-32000 to
// 32000"; an angle's, "degrees from -32768 to 32767".
std::string RangeText(const RegisteredParam& param);

// A whole number written in decimal, with an optional sign, and nothing else.
std::optional<std::int64_t> ParseInteger(std::string_view text);

// Exact decimal text to Fixed, rounding to the nearest with halves away from zero.
// Throws ValueError if the text is not a number or does not fit; a value too large says
// `tooLarge`, which a caller with a narrower range sets to that range.
Fixed ParseFixed(std::string_view text, const std::string& tooLarge = "out of range for a 16.16 fixed-point value");

// A command line's text for `param`: an item's number or spelling, a slider's number in
// its valid range, an angle's degrees. `unchecked`: any number the host's word holds.
// Throws ValueError.
std::int32_t ParseValue(const RegisteredParam& param, std::string_view text, bool unchecked);

// The item spelled `spelling`; throws ValueError listing the items, with the nearest
// spelling when one is close.
std::int32_t ItemFromSpelling(const RegisteredParam& param, std::string_view spelling);
// "expected sine, square, ... or an item number 1 to 9": what a pop-up takes.
std::string ItemsExpected(const RegisteredParam& param);

// A real number as the Fixed value a host would store: the nearest 1/65536, halves away
// from zero, held within [lo, hi]. Not-a-number gives `fallback`; infinities the bounds.
Fixed FixedFromReal(double v, Fixed lo, Fixed hi, Fixed fallback);

// An angle in degrees as a Fixed value; past what a Fixed angle holds (about 32768
// degrees), the same angle within one `period`.
Fixed AngleFromReal(double degrees, double period, Fixed fallback);

// A host's real number for a slider or an angle, as a host whose controls hold their own
// ranges passes it: a slider's held within its valid range, an angle's wrapped by its
// period; not-a-number gives the default.
std::int32_t HeldFromReal(const RegisteredParam& param, double v);

// A script's real number for a slider or an angle: refused with the range (ValueError)
// when outside it or not finite.
std::int32_t CheckedFromReal(const RegisteredParam& param, double v);

}  // namespace Quivara::Standin
