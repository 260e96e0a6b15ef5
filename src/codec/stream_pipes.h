// Two file-to-file pipes, one packing with zlib and one unpacking with the
// build's DEFLATE decoder, and a plain block copy beside them. They
// move data in chunks through fixed buffers, so memory does not grow with the
// file, and return a CodecStatus; zlib's and the decoder's own codes stay
// inside the codec, but for the one a library's set-up failed with.
// They print nothing: what went wrong is returned to the caller, who reports it.
//
// None of them opens, closes, flushes or repositions its streams or clears
// their indicators. Each reads its source from the current position and
// writes at the destination's current position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "format/formats.h"  // StreamFraming

/// Size of each pipe's input buffer and of its output buffer. Both come from
/// the heap on a run's first pipe call and serve every later one: together
/// they would take half of a 1 MiB thread stack, and a run over many files
/// should not pay for them per file. With 16 KiB buffers unpacking took
/// about a sixth longer, spent in the many more decoder calls, reads and
/// writes (scripts/bench measures it).
constexpr std::size_t CHUNK_SIZE = 256 * 1024;

/// How a pipe call ended.
enum class CodecStatus {
  Ok,           ///< all of it: compressed, copied, or decoded to the stream's end
  ReadFailed,   ///< a read failed, or the source ended early (error_number 0)
  WriteFailed,  ///< a write was short or left the destination's error indicator set
  DataError,    ///< invalid data, a refused header, or data that ends too soon
  NoMemory,     ///< no memory for the buffers or the library's state
  SetupFailed,  ///< the library refused to start: library_code says why
};

/// Details of how a pipe call ended, beyond its status.
struct PipeOutcome {
  int error_number = 0;         ///< ReadFailed, WriteFailed: errno right after the failure
  int library_code = 0;         ///< SetupFailed: the library's own code (zlib's numbering)
  std::uint64_t bytes_out = 0;  ///< bytes produced: decoded, or compressed
  /// decompress_stream's Ok: the bytes of the source (its prefix included)
  /// that the stream holds, through its final block (and a zlib stream's
  /// check value), whatever was read ahead of that end.
  std::uint64_t stream_length = 0;
  /// decompress_stream, when the source asks for it: zlib's CRC-32 of the
  /// bytes produced, taken as they are written.
  std::uint32_t crc32 = 0;
};

/// Most bytes a PrefixedSource holds ahead of its stream: the two first bytes
/// that recognising a file has already read.
constexpr std::size_t SOURCE_PREFIX_CAPACITY = 2;

/// The input of decompress_stream: a few bytes already read from the stream
/// (seen first), then the stream from its current position, and how all of
/// it is framed. Lets a file be read once, front to back: the bytes that
/// recognised it need not be read again.
struct PrefixedSource {
  std::FILE* stream = nullptr;                        ///< the rest of the input
  StreamFraming framing = FRAMING_ZLIB;               ///< what the inflater expects
  unsigned char prefix[SOURCE_PREFIX_CAPACITY] = {};  ///< bytes seen first
  std::size_t prefix_length = 0;                      ///< how many of them
  bool crc_of_output = false;  ///< decompress_stream takes the CRC-32 of what it writes
};

/// Reads exactly @p count bytes of @p source and writes them to
/// @p destination as raw DEFLATE data made at @p level (zlib's defaults
/// otherwise: a 32 KiB window, memory level 8, default strategy): the bytes
/// that zlib's wrapped stream holds between its two-byte header and its
/// Adler-32, which is what a game container carries.
///
/// @return Ok; ReadFailed when a read fails or the source ends before
///   @p count bytes (error_number 0 for an early end; the bytes of that read
///   are not compressed); WriteFailed when a write was short or left the
///   destination's error indicator set; SetupFailed with deflateInit2's code
///   (Z_STREAM_ERROR for a level outside -1..9, Z_VERSION_ERROR) or, should
///   deflate itself fail, its code; NoMemory, in which case nothing is read
///   or written.
/// @param outcome optional; receives errno, the library's code and the
///   number of bytes written.
CodecStatus compress_stream(std::FILE* source, std::FILE* destination, int level,
                            std::uint64_t count, PipeOutcome* outcome = nullptr);

/// Reads compressed data from @p source (prefix first), framed as
/// @p source.framing says, and writes the decoded bytes to @p destination.
/// Stops reading once the stream has ended: for raw DEFLATE data that is the
/// end of its final block, and whatever follows is not read.
///
/// @return Ok when the stream ended (a zlib stream with a correct check
///   value; raw DEFLATE data with its final block); ReadFailed and
///   WriteFailed as for compress_stream (the bytes of a failed read are not
///   decoded); DataError for invalid data, a header asking for a preset
///   dictionary, or input that ended before the end of the stream; NoMemory
///   (also when the buffers cannot be allocated, before anything is read);
///   or SetupFailed with the decoder's code. On DataError the bytes decoded
///   by the failing decoder call are still written, so nothing decodable is
///   lost.
/// @param destination where the decoded bytes go; null to decode without
///   keeping them (a test of the data, which still counts them).
/// @param outcome optional; receives errno, the library's code and the
///   number of bytes decoded.
CodecStatus decompress_stream(const PrefixedSource& source, std::FILE* destination,
                              PipeOutcome* outcome = nullptr);

/// Whether an unpacking got all of the data, judged by decompress_stream's
/// status: Ok says that a container's final block ended (whatever follows
/// it), or that a zlib stream's check value matched. Anything else is cut
/// short, corrupt, or a failed read or write.
bool unpacked_whole(CodecStatus status);

/// Told, after each read of a pipe call's source, how many bytes that call
/// has read so far (its prefix included); it must not print to standard
/// output nor call a pipe itself.
using ReadProgress = void (*)(std::uint64_t bytes_read);

/// Sets the calling thread's ReadProgress (null for none); every later pipe
/// call on that thread tells it.
void set_read_progress(ReadProgress progress);
