/*
 * Keeps what distinguishes the formats in one constant table and answers questions about names,
 * modes, keys, signatures and headers by searching it. Most searches walk CONTAINER_KINDS and
 * fetch each row through describe(), so plain data, which that list leaves out, is never found as
 * a format. Recognition reads the first two bytes, and header writing uses the same signature and
 * length field layout that reading does. Apart from one list of names built on first use, no state
 * is kept between calls.
 */
#include "format/formats.h"

#include <cstring>
#include <string>

namespace {

// The formats, each once, in the order of InputKind. Plain data is no
// format: it is read as a zlib stream when unpacked by name, and an
// unpacking writes it with its extension.
constexpr FormatDescription DESCRIPTIONS[] = {
    {KIND_PLAIN,                     // kind
     "plain",                        // name
     "file",                         // noun
     {0, 0},                         // signature
     0,                              // game_header_length
     0,                              // length_field_offset
     0,                              // length_field_bytes
     FRAMING_ZLIB,                   // framing
     0,                              // check_value_length
     ".bin",                         // extension
     Mode::MODE_UNSET,               // pack_mode
     0,                              // pack_key
     EVIDENCE_CHECK_VALUE},          // evidence
    {KIND_1172,                      // kind
     "1172",                         // name
     "container",                    // noun
     {GAME_HEADER_BYTE, MARK_1172},  // signature
     HEADER_LENGTH_1172,             // game_header_length
     0,                              // length_field_offset
     0,                              // length_field_bytes
     FRAMING_RAW_DEFLATE,            // framing
     0,                              // check_value_length
     ".1172",                        // extension
     Mode::MODE_PACK_1172,           // pack_mode
     '2',                            // pack_key
     EVIDENCE_FIRST_BLOCK},          // evidence
    {KIND_1173,                      // kind
     "1173",                         // name
     "container",                    // noun
     {GAME_HEADER_BYTE, MARK_1173},  // signature
     HEADER_LENGTH_1173,             // game_header_length
     2,                              // length_field_offset
     3,                              // length_field_bytes
     FRAMING_RAW_DEFLATE,            // framing
     0,                              // check_value_length
     ".1173",                        // extension
     Mode::MODE_PACK_1173,           // pack_mode
     '3',                            // pack_key
     EVIDENCE_LENGTH_FIELD},         // evidence
    {KIND_ZLIB,                      // kind
     "zlib",                         // name
     "zlib stream",                  // noun
     {ZLIB_CMF, ZLIB_FLG},           // signature
     0,                              // game_header_length
     0,                              // length_field_offset
     0,                              // length_field_bytes
     FRAMING_ZLIB,                   // framing
     CHECK_VALUE_LENGTH,             // check_value_length
     "",                             // extension
     Mode::MODE_UNSET,               // pack_mode
     0,                              // pack_key
     EVIDENCE_CHECK_VALUE},          // evidence
};

}  // namespace

// The table has static storage, so the reference, and the pointers other functions take from it,
// stay valid after the call.
const FormatDescription& describe(InputKind kind) {
  for (const FormatDescription& description : DESCRIPTIONS) {
    if (description.kind == kind) {
      return description;
    }
  }
  // A value outside the enumeration gets plain data's row, so callers need no null check.
  return DESCRIPTIONS[0];
}

// The match is exact, and "plain" is refused because CONTAINER_KINDS lacks it. On false, kind
// keeps its old value.
bool format_named(const char* name, InputKind& kind) {
  for (InputKind candidate : CONTAINER_KINDS) {
    if (std::strcmp(describe(candidate).name, name) == 0) {
      kind = candidate;
      return true;
    }
  }
  return false;
}

const char* format_names_text() {
  // Built once, on the first call; being static, the string keeps the returned pointer valid
  // afterwards.
  static const std::string text = [] {
    std::string names;
    const std::size_t count = sizeof CONTAINER_KINDS / sizeof CONTAINER_KINDS[0];
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        // With three names, i = 1 adds ", " and i = 2, the last, adds " or ".
        names += i + 1 == count ? " or " : ", ";
      }
      names += describe(CONTAINER_KINDS[i]).name;
    }
    return names;
  }();
  return text.c_str();
}

const FormatDescription* format_packed_by(Mode target) {
  // The zlib row has MODE_UNSET as its pack_mode, so without this test an unset mode would find it
  // as a packing target.
  if (target == Mode::MODE_UNSET) {
    return nullptr;
  }
  for (InputKind kind : CONTAINER_KINDS) {
    if (describe(kind).pack_mode == target) {
      return &describe(kind);
    }
  }
  return nullptr;
}

const FormatDescription* format_packed_with_key(int key) {
  for (InputKind kind : CONTAINER_KINDS) {
    // A pack_key of 0 means that no key chooses the format; without the first test, a zero byte
    // read as a key would select zlib.
    if (describe(kind).pack_key != 0 && describe(kind).pack_key == key) {
      return &describe(kind);
    }
  }
  return nullptr;
}

const char* mode_extension(Mode mode) {
  // Unpacking must be handled first: no row has MODE_UNPACK as its pack_mode, so the lookup below
  // would give an empty extension.
  if (mode_is_unpack(mode)) {
    return describe(KIND_PLAIN).extension;
  }
  const FormatDescription* format = format_packed_by(mode);
  return format != nullptr ? format->extension : "";
}

InputKind classify_input(const unsigned char* first_bytes, std::size_t count) {
  // Guards the two reads below; an empty or one-byte file never has its missing bytes examined.
  if (count < SIGNATURE_LENGTH) {
    return KIND_PLAIN;
  }
  for (InputKind kind : CONTAINER_KINDS) {
    const unsigned char* signature = describe(kind).signature;
    if (first_bytes[0] == signature[0] && first_bytes[1] == signature[1]) {
      return kind;
    }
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
  // The bytes 0x78 0x9C give 0x789C = 30876 = 31 * 996, and the low four bits of 0x78 are 8, so
  // they pass both tests.
  const unsigned header = static_cast<unsigned>(first_bytes[0]) << 8 | first_bytes[1];
  return (first_bytes[0] & METHOD_MASK) == METHOD_DEFLATE && header % CHECK_DIVISOR == 0;
}

InputKind classify_for_unpacking(const unsigned char* first_bytes, std::size_t count) {
  const InputKind kind = classify_input(first_bytes, count);
  // Signatures take precedence; this looser test only sees what they left as plain. Thus 0x78
  // 0x9C, which misses the 0x78 0xDA signature, still becomes KIND_ZLIB.
  if (kind == KIND_PLAIN && zlib_header_check(first_bytes, count)) {
    return KIND_ZLIB;
  }
  return kind;
}

std::uint32_t length_field_of(const FormatDescription& format, const unsigned char* header) {
  std::uint32_t field = 0;
  for (std::size_t i = 0; i < format.length_field_bytes; ++i) {
    // Each step moves the earlier bytes up by eight bits: 01 F4 00 becomes 0x01, 0x01F4, then
    // 0x01F400 (128000). The 32-bit result has room for a field of at most four bytes.
    field = field << 8 | header[format.length_field_offset + i];
  }
  return field;
}

std::uint32_t length_field_1173(const unsigned char* header) {
  return length_field_of(describe(KIND_1173), header);
}

std::size_t format_header(const FormatDescription& format, std::uint64_t source_length,
                          unsigned char* header) {
  header[0] = format.signature[0];
  header[1] = format.signature[1];
  for (std::size_t i = 0; i < format.length_field_bytes; ++i) {
    // For three bytes the shifts are 16, 8 and 0, the order in which length_field_of reads them
    // back. A length of 0x0101F400 is stored as 01 F4 00, its top byte dropped without notice;
    // length_fits tells beforehand whether that happens.
    const std::size_t shift = 8 * (format.length_field_bytes - 1 - i);
    header[format.length_field_offset + i] =
        static_cast<unsigned char>((source_length >> shift) & 0xFF);
  }
  // For zlib the signature is itself the two-byte stream header, so the count covers exactly what
  // was written there too.
  return format.deflate_start();
}

std::size_t game_header(Mode target, std::uint64_t source_length, unsigned char* header) {
  const FormatDescription* format = format_packed_by(target);
  // When the mode packs nothing, header is left untouched and the 0 tells the caller that no bytes
  // precede the data.
  return format == nullptr ? 0 : format_header(*format, source_length, header);
}

std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length) {
  // Division and remainder by zero are undefined, so an empty source must leave before them.
  if (source_length == 0) {
    return 0;
  }
  // Split so that C * 100 cannot overflow, whatever the lengths.
  return compressed_length / source_length * 100 +
         compressed_length % source_length * 100 / source_length;
}
