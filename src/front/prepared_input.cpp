#include "front/prepared_input.h"

PrefixedSource prepare_recognised_input(std::FILE* input, InputKind kind) {
  const ReaderPreparation preparation = reader_preparation(kind);
  for (std::size_t i = 0; i < preparation.skip; ++i) {
    std::getc(input);
  }
  if (preparation.prefix_zlib_header) {
    return PrefixedSource{input, ZLIB_HEADER, ZLIB_HEADER_LENGTH};
  }
  return PrefixedSource{input, nullptr, 0};
}
