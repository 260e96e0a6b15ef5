/*
 * Turns the two lengths into a whole percentage with pack_percentage and prints all three through
 * write_output, with no line end after them.
 */
#include "dialogue/pack_statistics.h"

#include <cinttypes>
#include <cstdio>

#include "convert/messages.h"
#include "format/formats.h"

void print_pack_statistics(std::uint64_t source_length, std::uint64_t compressed_length) {
  const std::uint64_t percent = pack_percentage(compressed_length, source_length);
  write_output("\n%" PRIX64 " byte file compressed to %" PRIX64 "\n%3" PRIu64 "%s compression",
               source_length, compressed_length, percent, "%");
}
