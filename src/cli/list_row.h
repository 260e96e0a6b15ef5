// The columns of a listing row, shared by -l (a row for each FILE) and -s
// (a row for each container inside an image, behind its offset), so that
// the two listings line up alike and read alike.
#pragma once

#include <string>

#include "convert/conversion.h"
#include "format/formats.h"

/// One row's columns in the header's widths, without a line end: the
/// lengths take 12 characters (every length below a terabyte), a longer one
/// widens its own row only.
std::string list_columns(const char* format, const std::string& stored, const std::string& unpacked,
                         const std::string& ratio, const std::string& name,
                         const std::string& note);

/// Writes @p columns' row of -l's listing and sends it at once, as soon as
/// its FILE is done.
void print_list_row(const char* format, const std::string& stored, const std::string& unpacked,
                    const std::string& ratio, const std::string& name, const std::string& note);

/// The -v line: "IN -> OUT: 472 -> 294 (62%)", the ratio being the packed
/// length's share of the plain one, as the statistics line gives it; with
/// @p name_packer, the packer that made a container follows (", zopfli 15").
void say_converted(const std::string& input_name, const ConversionResult& result,
                   bool name_packer = false);
