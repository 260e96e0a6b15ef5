#include "format/offset_text.h"

#include <cinttypes>
#include <cstdio>

std::string offset_text(std::uint64_t offset) {
  char text[24];  // "0x", at most 16 digits and the terminator
  std::snprintf(text, sizeof text, "0x%08" PRIX64, offset);
  return text;
}
