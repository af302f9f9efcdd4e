// A render's note in a file's metadata, and which of an input's metadata its output keeps.
//
// The note is one line that identifies what a file was rendered from (the settings and the
// input), so that a later run can tell the file is already made (--resume). It is kept
// where the format has room of its own for it and nowhere else: OpenEXR and PNG hold it as
// the value QuivaraRender, DPX as its user data. A DPX whose input brought user data of its
// own keeps that instead, since it is somebody's.
#pragma once

#include "ImageFiles.h"
#include "Metadata.h"

#include <string>
#include <string_view>

namespace Quivara::Cli::Files {

inline constexpr std::string_view NoteName = "QuivaraRender";
inline constexpr std::string_view DpxUserDataName = "dpx:UserData";

// Whether `format` has room for a note at all.
bool FormatHoldsNote(std::string_view format);
// Whether a file of `format` written from an input of `layout` keeps the note.
bool NoteFits(std::string_view format, const PixelLayout& layout);
bool IsNote(const MetaValue& value);
// The note `metadata` holds; empty when none.
std::string NoteIn(const FileMetadata& metadata);
// The note put where `format` keeps it.
void AddNote(FileMetadata& metadata, std::string_view format, const std::string& note);

// What an output of `format` keeps of its input's metadata (`layout`'s), for samples of
// `written` type: everything but the note the input brought, another format's own
// settings and compression, and what the reader only saw of the file (its "oiio:" facts,
// but for the colour space, the gamma, and the bit depth of a file of the same format and
// type, a 10-bit DPX say). An input the tool made up (the test card) says who made it.
FileMetadata CarriedMetadata(const PixelLayout& layout, std::string_view format, SampleType written);

// Who made an existing file, by its metadata and format.
Origin OriginFrom(const FileMetadata& metadata, std::string_view format);

}  // namespace Quivara::Cli::Files
