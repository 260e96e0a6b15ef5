/*
 * Sorts bytes already taken from a stream into game header and container data, so that reading can
 * go on without seeking back.
 */
#include "codec/container_reader.h"

#include <algorithm>

PrefixedSource prepare_recognised_input(std::FILE* input, InputKind kind,
                                        const unsigned char* first_bytes, std::size_t got,
                                        unsigned char* game_header) {
  const FormatDescription& format = describe(kind);
  const std::size_t skip = format.game_header_length;
  PrefixedSource source;
  source.stream = input;
  source.framing = format.framing;
  // Keeps the copy below within the prefix array.
  if (got > SOURCE_PREFIX_CAPACITY) {
    got = SOURCE_PREFIX_CAPACITY;
  }
  // The header uses up all the bytes in hand, so the prefix stays empty. With a 16-byte header and
  // 4 bytes in hand, 12 more come from the stream.
  if (skip >= got) {
    unsigned char header[MAX_GAME_HEADER_LENGTH] = {};
    for (std::size_t i = 0; i < skip && i < MAX_GAME_HEADER_LENGTH; ++i) {
      const int c = i < got ? first_bytes[i] : std::getc(input);
      // Past the end of the input the header is filled with zeros, and no error is returned here.
      header[i] = c == EOF ? 0 : static_cast<unsigned char>(c);
    }
    if (game_header != nullptr) {
      std::copy(header, header + MAX_GAME_HEADER_LENGTH, game_header);
    }
    return source;
  }
  for (std::size_t i = skip; i < got; ++i) {
    source.prefix[source.prefix_length++] = first_bytes[i];
  }
  return source;
}
