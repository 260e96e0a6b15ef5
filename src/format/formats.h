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

/// What a file is, judged by its first two bytes.
enum InputKind {
  KIND_PLAIN,  ///< none of the signatures: the target menu decides
  KIND_1172,   ///< 0x11 0x72
  KIND_1173,   ///< 0x11 0x73
  KIND_ZLIB,   ///< 0x78 0xDA
};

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

/// The uncompressed length that the 1173 game header @p header (five bytes)
/// records: the low 24 bits of the real length.
std::uint32_t length_field_1173(const unsigned char* header);

/// How the reader hands a recognised file to the inflater. The reader has
/// already taken the first two bytes when it learns the kind, and goes on
/// from there: a container's game header is passed over, a zlib stream's two
/// bytes go in front of the rest.
struct ReaderPreparation {
  std::size_t skip;  ///< bytes at the start of the file passed over (the game header)
  bool raw_deflate;  ///< inflated as raw DEFLATE: no zlib header, no check value
};

/// The preparation for @p kind: containers are raw DEFLATE behind their game
/// header; a zlib stream (and plain data unpacked as one) is read whole with
/// its wrapper.
ReaderPreparation reader_preparation(InputKind kind);

// ---- Packing header --------------------------------------------------------

/// Writes the game header for @p target and a source of @p source_length
/// bytes into @p header (room for MAX_GAME_HEADER_LENGTH bytes) and returns
/// its length: 2 for MODE_PACK_1172, 5 for MODE_PACK_1173 (the length field
/// holds the low 24 bits, most significant first), 0 for any other mode.
std::size_t game_header(Mode target, std::uint64_t source_length, unsigned char* header);

/// The compressed length as a share of the source length in percent,
/// rounded down, for any lengths without overflow; 0 for an empty source.
std::uint64_t pack_percentage(std::uint64_t compressed_length, std::uint64_t source_length);
