/*
 * Lays out listing rows and the -v line as text, then hands them to the message functions. Names
 * pass through shown() before they are printed.
 */
#include "cli/list_row.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include <vector>
#include "convert/messages.h"

std::string list_columns(const char* format, const std::string& stored, const std::string& unpacked,
                         const std::string& ratio, const std::string& name,
                         const std::string& note) {
  const char* const shape = "%-6s  %12s  %12s  %5s  ";
  const int length =
      std::snprintf(nullptr, 0, shape, format, stored.c_str(), unpacked.c_str(), ratio.c_str());
  // The measured length leaves out the closing null, hence the + 1: columns that all fit take 43
  // characters and 44 bytes. A negative length, snprintf's error, counts as 0.
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
  std::snprintf(text.data(), text.size(), shape, format, stored.c_str(), unpacked.c_str(),
                ratio.c_str());
  return std::string(text.data()) + shown(name) + note;
}

void print_list_row(const char* format, const std::string& stored, const std::string& unpacked,
                    const std::string& ratio, const std::string& name, const std::string& note) {
  // Passing the row through "%s" keeps a '%' in the ratio or the name from being read as a format.
  list_row("%s", list_columns(format, stored, unpacked, ratio, name, note).c_str());
}

void say_converted(const std::string& input_name, const ConversionResult& result,
                   bool name_packer) {
  const bool unpacking = mode_is_unpack(result.mode);
  // Unpacking swaps the roles, so 294 -> 472 gives 62% just as packing 472 -> 294 does.
  const std::uint64_t packed = unpacking ? result.input_length : result.output_length;
  const std::uint64_t plain = unpacking ? result.output_length : result.input_length;
  const bool named = name_packer && result.packer != nullptr;
  tell("%s -> %s: %" PRIu64 " -> %" PRIu64 " (%" PRIu64 "%%)%s%s", shown(input_name).c_str(),
       shown(result.output).c_str(), result.input_length, result.output_length,
       pack_percentage(packed, plain), named ? ", " : "", named ? result.packer : "");
}
