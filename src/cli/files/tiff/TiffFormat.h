// TIFF read and written on libtiff itself, as the image library reads and writes it.
//
// Read: files of one directory, in strips or tiles, contiguous or separate planes, without
// compression or with LZW, Deflate, PackBits or JPEG (with any predictor), of grey, grey
// with alpha, RGB and RGBA (with extra channels), at 8, 16 or 32 bits unsigned, half or
// float. Their metadata is the image library's, value for value (the common Exif tags
// included). Every other file (a palette, fewer than 8 bits, CMYK, signed samples,
// min-is-white, JPEG with alpha, several directories, XMP or IPTC records, GPS, Exif tags
// past the common ones, tags the library reads and this back-end does not) is handed on
// to the image library, and so is one libtiff cannot open.
//
// Written: .tif and .tiff files as the image library writes them (its compression,
// predictor, rows per strip, alpha and metadata, Exif directory included); a render this
// back-end cannot write as the library would (XMP, IPTC, uncommon Exif tags, JPEG
// compression, separate planes, a displaced data window, integers of another depth than
// the host's) is written by the library. Several frames in one TIFF are the library's.
#pragma once

#include "cli/files/Format.h"

namespace Quivara::Cli::Files {

const FileFormat& TiffFormat();

// Whether the TIFF back-end writes a render of `pixels` from an input of `layout` itself,
// rather than handing it to the image library.
bool TiffWritesItself(const Standin::HostImage& pixels, const PixelLayout& layout);

}  // namespace Quivara::Cli::Files
