/*
 * Moves bytes into and out of anonymous temporary files, turning a failed call into an abort
 * through require. The stream that file_holding returns belongs to the caller, who has to close
 * it.
 */
#include "fuzz_support.h"

#include <cstdlib>

std::FILE* file_holding(const unsigned char* data, std::size_t size) {
  std::FILE* stream = std::tmpfile();
  require(stream != nullptr, "a scratch file can be made");
  // fwrite must not be handed a null pointer, even for nothing to write.
  require((size == 0 || std::fwrite(data, 1, size, stream) == size) && std::fflush(stream) == 0,
          "the scratch file takes the input");
  std::rewind(stream);
  return stream;
}

Bytes contents_of(std::FILE* stream) {
  // Flushing first lets a stream that was just written be read back; the seek to the end serves to
  // measure it.
  require(std::fflush(stream) == 0 && std::fseek(stream, 0, SEEK_END) == 0,
          "the scratch file can be flushed");
  const long length = std::ftell(stream);
  require(length >= 0, "the scratch file can be measured");
  std::rewind(stream);
  Bytes data(static_cast<std::size_t>(length));
  require(length == 0 || std::fread(data.data(), 1, data.size(), stream) == data.size(),
          "the scratch file can be read back");
  return data;
}

void require(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "tavrelo fuzz: property broken: %s\n", property);
    std::abort();
  }
}
