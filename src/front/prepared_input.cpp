/*
 * Sets up the inflater's source from a recognised file whose first bytes have already been read.
 */
#include "front/prepared_input.h"

PrefixedSource prepare_recognised_input(std::FILE* input, InputKind kind,
                                        const unsigned char* first_bytes, std::size_t got) {
  const ReaderPreparation preparation = reader_preparation(kind);
  PrefixedSource source;
  source.stream = input;
  source.framing = preparation.raw_deflate ? FRAMING_RAW_DEFLATE : FRAMING_ZLIB;
  if (got > SOURCE_PREFIX_CAPACITY) {
    got = SOURCE_PREFIX_CAPACITY;
  }
  // A 1173 header has 5 bytes: with 2 already taken, three more are discarded here; a 1172 header
  // needs none.
  if (preparation.skip >= got) {
    for (std::size_t i = got; i < preparation.skip; ++i) {
      std::getc(input);
    }
    return source;
  }
  for (std::size_t i = preparation.skip; i < got; ++i) {
    source.prefix[source.prefix_length++] = first_bytes[i];
  }
  return source;
}
