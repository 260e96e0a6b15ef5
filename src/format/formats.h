// Byte layouts of the two game containers and of the zlib stream they are
// made from, recognition by the first two bytes, and the operation codes of
// a run. Constants and pure rules only: nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Signatures and lengths ------------------------------------------------

constexpr unsigned char GAME_HEADER_BYTE = 0x11;  ///< first byte of both containers
constexpr unsigned char MARK_1172 = 0x72;         ///< second byte of a 1172 file
constexpr unsigned char MARK_1173 = 0x73;         ///< second byte of a 1173 file
constexpr unsigned char ZLIB_CMF = 0x78;          ///< deflate, 32 KiB window
constexpr unsigned char ZLIB_FLG = 0xDA;          ///< maximum compression, no dictionary

constexpr std::size_t SIGNATURE_LENGTH = 2;    ///< bytes examined to recognise a file
constexpr std::size_t HEADER_LENGTH_1172 = 2;  ///< 0x11 0x72
constexpr std::size_t HEADER_LENGTH_1173 = 5;  ///< 0x11 0x73 and a 24-bit length
constexpr std::size_t ZLIB_HEADER_LENGTH = 2;  ///< 0x78 0xDA
constexpr std::size_t CHECK_VALUE_LENGTH = 4;  ///< Adler-32 at the end of a zlib stream
constexpr std::size_t MAX_GAME_HEADER_LENGTH = HEADER_LENGTH_1173;

// ---- Modes -----------------------------------------------------------------

/// Operation code of a run: unpacking, or one of the two packing targets.
enum class Mode : int {
  MODE_UNSET = 0,      ///< nothing chosen yet
  MODE_PACK_1172 = 2,  ///< pack into the 1172 format
  MODE_PACK_1173 = 3,  ///< pack into the 1173 format
  MODE_UNPACK = 13,    ///< decompress the prepared input
};

/// True for unpacking.
constexpr bool mode_is_unpack(Mode mode) {
  return mode == Mode::MODE_UNPACK;
}
/// True for a packing target.
constexpr bool mode_is_pack(Mode mode) {
  return mode == Mode::MODE_PACK_1172 || mode == Mode::MODE_PACK_1173;
}

/// Extension of the output file for @p mode, with its dot: ".1172", ".1173"
/// or ".bin"; "" for a mode that produces no file.
const char* mode_extension(Mode mode);

// ---- Recognition -----------------------------------------------------------

/// What a file is, judged by its first two bytes: one of the formats, or
/// plain data. Each format's description (describe()) says all else.
enum InputKind {
  KIND_PLAIN,  ///< none of the signatures: the target menu decides
  KIND_1172,   ///< 0x11 0x72
  KIND_1173,   ///< 0x11 0x73
  KIND_ZLIB,   ///< 0x78 0xDA
};

/// How the bytes that the inflater reads are framed.
enum StreamFraming {
  FRAMING_ZLIB,         ///< a zlib stream: two-byte header, DEFLATE data, Adler-32
  FRAMING_RAW_DEFLATE,  ///< DEFLATE data alone, as a game container holds it
};

/// What the scan's rule holds a whole decode against before it takes a
/// candidate of a format as a container.
enum RuleEvidence {
  /// Neither a length field nor a check value: a dynamic first block is
  /// strong evidence, a fixed or stored one weak (junk and tables look like
  /// it), taken only with the least DEFLATE data the scan asks (min_packed).
  EVIDENCE_FIRST_BLOCK,
  /// The header's length field, which must be what the data decodes to.
  EVIDENCE_LENGTH_FIELD,
  /// The stream's own check value, which the decoder checks.
  EVIDENCE_CHECK_VALUE,
};

/// Everything the layers need to know of one format: what recognises it,
/// its header's layout, how its data is framed, what it is called, what
/// packs it, and what the scan's rule holds it against. A new format is a
/// new description in formats.cpp (and a framing in the codec if its own
/// is new); no layer above switches on a format.
struct FormatDescription {
  InputKind kind;
  /// In messages, -l's and -s's rows and the index: "1172", "1173", "zlib".
  const char* name;
  /// What the file is called in a message about what follows it.
  const char* noun;
  /// Its first two bytes (SIGNATURE_LENGTH).
  unsigned char signature[2];
  /// Bytes in front of the stream that the inflater reads: the game
  /// header, passed over (a zlib stream is read whole, with its header).
  std::size_t game_header_length;
  /// Where the header's length field lies and how many bytes, most
  /// significant first, it takes: the low bits of the unpacked length.
  /// 0 bytes: none.
  std::size_t length_field_offset;
  std::size_t length_field_bytes;
  StreamFraming framing;
  /// Bytes of check value after the DEFLATE data (zlib's Adler-32).
  std::size_t check_value_length;
  /// Extension of a file packed into it, with its dot; "" when nothing
  /// packs into it by name.
  const char* extension;
  /// The mode that packs into it (MODE_UNSET: none), and the key that
  /// chooses that mode in the dialogue's menu and names the option (-2, -3).
  Mode pack_mode;
  char pack_key;
  RuleEvidence evidence;

  /// Offset of the first DEFLATE byte: the game header, and a zlib
  /// stream's own header.
  constexpr std::size_t deflate_start() const {
    return game_header_length + (framing == FRAMING_ZLIB ? ZLIB_HEADER_LENGTH : 0);
  }
  /// The fewest bytes a container of it holds: its header, one DEFLATE
  /// byte and the check value.
  constexpr std::size_t least_length() const { return deflate_start() + 1 + check_value_length; }
  /// Whether its length field holds @p unpacked whole (always without one).
  constexpr bool length_fits(std::uint64_t unpacked) const {
    return length_field_bytes == 0 || unpacked >> (8 * length_field_bytes) == 0;
  }
};

/// The description of @p kind; plain data's (name "plain", extension
/// ".bin", read as a zlib stream when unpacked by name) for KIND_PLAIN.
const FormatDescription& describe(InputKind kind);

/// The formats a file or an image may hold, in the order they are told.
constexpr InputKind CONTAINER_KINDS[] = {KIND_1172, KIND_1173, KIND_ZLIB};

/// The format whose name() is @p name; false when none is.
bool format_named(const char* name, InputKind& kind);

/// The names of every format, as a list in words: "1172, 1173 or zlib".
const char* format_names_text();

/// What a file that is none of the formats is told, when it should have
/// been one to be unpacked.
constexpr const char* NOT_ANY_FORMAT_TEXT = "not a 1172 or 1173 container or a zlib stream";

/// The format that @p target packs into; null for a mode that packs none.
const FormatDescription* format_packed_by(Mode target);

/// The format that the menu's key @p key packs into; null for any other key.
const FormatDescription* format_packed_with_key(int key);

/// Classifies a file by its first @p count bytes (0, 1 or 2 are meaningful;
/// further bytes are not examined). Fewer than two bytes is plain data.
InputKind classify_input(const unsigned char* first_bytes, std::size_t count);

/// True when the first @p count bytes can begin a zlib stream of any header:
/// compression method 8 (DEFLATE) in the low bits of the first byte, and the
/// two bytes, read most significant first, a multiple of 31. Fewer than two
/// bytes never can.
bool zlib_header_check(const unsigned char* first_bytes, std::size_t count);

/// What a file is for an unpacking that the user asked for by name (key 0
/// in the menu, or the command line's -d, -t and -l): a container or a
/// 0x78 0xDA stream as classify_input says, any other zlib header as
/// KIND_ZLIB, and anything else as KIND_PLAIN, which cannot be unpacked.
InputKind classify_for_unpacking(const unsigned char* first_bytes, std::size_t count);

/// The uncompressed length that the header @p header of a @p format file
/// records in its length field (the low bits of the real length); 0 for a
/// format without one.
std::uint32_t length_field_of(const FormatDescription& format, const unsigned char* header);

/// The uncompressed length that the 1173 game header @p header (five bytes)
/// records: the low 24 bits of the real length.
std::uint32_t length_field_1173(const unsigned char* header);

// ---- Packing header --------------------------------------------------------

/// Writes the bytes in front of @p format's DEFLATE data for a source of
/// @p source_length bytes into @p header (room for MAX_GAME_HEADER_LENGTH
/// bytes): its signature and length field (the low bits, most significant
/// first); returns their number, deflate_start().
std::size_t format_header(const FormatDescription& format, std::uint64_t source_length,
                          unsigned char* header);

/// Writes the game header for @p target and a source of @p source_length
/// bytes into @p header (room for MAX_GAME_HEADER_LENGTH bytes) and returns
/// its length: 2 for MODE_PACK_1172, 5 for MODE_PACK_1173 (the length field
/// holds the low 24 bits, most significant first), 0 for any other mode.
std::size_t game_header(Mode target, std::uint64_t source_length, unsigned char* header);

/// The compressed length as a share of the source length in percent,
/// rounded down, for any lengths without overflow; 0 for an empty source.
std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length);
