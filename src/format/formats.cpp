#include "format/formats.h"

const char* mode_extension(Mode mode) {
  if (mode_is_unpack(mode)) {
    return ".bin";
  }
  switch (mode) {
    case Mode::MODE_PACK_1172:
      return ".1172";
    case Mode::MODE_PACK_1173:
      return ".1173";
    default:
      return "";
  }
}

InputKind classify_input(const unsigned char* first_bytes, std::size_t count) {
  if (count < SIGNATURE_LENGTH) {
    return KIND_PLAIN;
  }
  const unsigned char b0 = first_bytes[0];
  const unsigned char b1 = first_bytes[1];
  if (b0 == GAME_HEADER_BYTE && b1 == MARK_1172) {
    return KIND_1172;
  }
  if (b0 == GAME_HEADER_BYTE && b1 == MARK_1173) {
    return KIND_1173;
  }
  if (b0 == ZLIB_CMF && b1 == ZLIB_FLG) {
    return KIND_ZLIB;
  }
  return KIND_PLAIN;
}

bool zlib_header_check(const unsigned char* first_bytes, std::size_t count) {
  constexpr unsigned METHOD_MASK = 0x0F;
  constexpr unsigned METHOD_DEFLATE = 8;
  constexpr unsigned CHECK_DIVISOR = 31;
  if (count < SIGNATURE_LENGTH) {
    return false;
  }
  const unsigned header = static_cast<unsigned>(first_bytes[0]) << 8 | first_bytes[1];
  return (first_bytes[0] & METHOD_MASK) == METHOD_DEFLATE && header % CHECK_DIVISOR == 0;
}

InputKind classify_for_unpacking(const unsigned char* first_bytes, std::size_t count) {
  const InputKind kind = classify_input(first_bytes, count);
  if (kind == KIND_PLAIN && zlib_header_check(first_bytes, count)) {
    return KIND_ZLIB;
  }
  return kind;
}

std::uint32_t length_field_1173(const unsigned char* header) {
  return static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 8 |
         header[4];
}

ReaderPreparation reader_preparation(InputKind kind) {
  switch (kind) {
    case KIND_1172:
      return {HEADER_LENGTH_1172, true};
    case KIND_1173:
      return {HEADER_LENGTH_1173, true};
    case KIND_ZLIB:
    case KIND_PLAIN:
      break;
  }
  return {0, false};
}

std::size_t game_header(Mode target, std::uint64_t source_length, unsigned char* header) {
  header[0] = GAME_HEADER_BYTE;
  if (target == Mode::MODE_PACK_1172) {
    header[1] = MARK_1172;
    return HEADER_LENGTH_1172;
  }
  if (target == Mode::MODE_PACK_1173) {
    header[1] = MARK_1173;
    header[2] = static_cast<unsigned char>((source_length >> 16) & 0xFF);
    header[3] = static_cast<unsigned char>((source_length >> 8) & 0xFF);
    header[4] = static_cast<unsigned char>(source_length & 0xFF);
    return HEADER_LENGTH_1173;
  }
  return 0;
}

std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length) {
  if (source_length == 0) {
    return 0;
  }
  // Split so that C * 100 cannot overflow, whatever the lengths.
  return compressed_length / source_length * 100 +
         compressed_length % source_length * 100 / source_length;
}
