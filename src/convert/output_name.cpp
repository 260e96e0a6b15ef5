/*
 * Finds the cut by positions in the whole path, so folder names stay in the result.
 */
#include "convert/output_name.h"

std::string derive_output_name(const std::string& input_path, Mode mode, const char* separators) {
  const std::size_t last_separator = input_path.find_last_of(separators);
  const std::size_t name_start = last_separator == std::string::npos ? 0 : last_separator + 1;
  const std::size_t after_dots = input_path.find_first_not_of('.', name_start);
  std::string output = input_path;
  if (after_dots != std::string::npos) {
    // Searching from past the leading dots, ".a.b" is cut at 2, not 0, leaving ".a".
    const std::size_t cut = input_path.find('.', after_dots);
    if (cut != std::string::npos) {
      output.erase(cut);
    }
  }
  return output + mode_extension(mode);
}
