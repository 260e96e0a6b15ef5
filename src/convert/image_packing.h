// What the image layer needs of the conversion to put edited files back
// into an image: the CRC-32 over any length, a check by the codec's decoder
// that a container decodes to what was packed into it, and an output that
// takes the image's name only once it is whole. The image layer packs and
// decodes through pack/ and codec/ itself; output/ it never reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "format/formats.h"  // InputKind

/// zlib's CRC-32 of the @p length bytes at @p data, continuing @p crc (0
/// for a first piece): any length, where zlib's own call counts it in 32
/// bits and would give the CRC-32 of what is left past each 4 GiB.
std::uint32_t crc32_of(std::uint32_t crc, const unsigned char* data, std::uint64_t length);

/// Decodes the container of @p length bytes at @p bytes, framed as
/// @p format, in memory, and gives the length and zlib's CRC-32 of what it
/// decodes to. False when it does not decode whole to its last byte (or,
/// for zlib, its check value does not match), or memory ran out.
bool decoded_crc32(const unsigned char* bytes, std::size_t length, InputKind format,
                   std::uint64_t& decoded, std::uint32_t& crc);

class OutputFile;

/// A new file for a name (an image, or the file -o names): written beside
/// it, readable before it is placed, and moved over the name in one step
/// by commit(); an interruption or a failure leaves the name as it was.
class ReplacingOutput {
 public:
  ReplacingOutput();
  ~ReplacingOutput();
  ReplacingOutput(const ReplacingOutput&) = delete;
  ReplacingOutput& operator=(const ReplacingOutput&) = delete;

  /// Opens it; false when the name cannot be used (refusal() says why).
  bool open(const std::string& path);
  /// Why open() refused the name, in the conversions' words.
  const std::string& refusal() const;
  /// The stream, open for update, in binary mode; null when not open.
  std::FILE* stream() const;
  /// Moves the file over its name. False (errno set) when it failed; the
  /// output is then abandoned.
  bool commit();
  /// Gives it up, leaving the name as it was.
  void abandon();

 private:
  std::unique_ptr<OutputFile> file_;
};
