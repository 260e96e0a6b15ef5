// The DEFLATE decoder behind decompress_stream. Each decoder lives in a
// source file of its own (inflate_isal.cpp, inflate_zlib.cpp) and the build
// links exactly one into the codec, so that nothing outside this folder
// knows, or needs to know, which one decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/stream_pipes.h"

/// What is left of a decoder call's input and of its output room; the
/// decoder moves both on by what it took and what it wrote.
struct InflateWindow {
  const unsigned char* next_in = nullptr;  ///< the next byte to decode
  std::size_t avail_in = 0;                ///< bytes left from next_in
  unsigned char* next_out = nullptr;       ///< where the next decoded byte goes
  std::size_t avail_out = 0;               ///< room left from next_out
};

/// One decoder's working state. It is made empty and takes its memory on the
/// first begin(); it can then decode one stream after another without
/// taking more, which is what lets a run over many files keep one.
class Inflater {
 public:
  Inflater() noexcept;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  /// Gets ready for a new stream framed as @p framing. A zlib stream's header
  /// is judged as zlib judges it: its check bits, the DEFLATE method, a
  /// window of at most 32 KiB; one asking for a preset dictionary is a data
  /// error. Its Adler-32 is checked at the end.
  /// @return Z_OK, or Z_MEM_ERROR / Z_VERSION_ERROR when the decoder cannot
  ///   be set up.
  int begin(StreamFraming framing);

  /// Decodes from @p window's input into its output room.
  /// @return Z_OK when it stopped for more input or more room: with room
  ///   left, all of the input has been taken; Z_STREAM_END when the stream
  ///   ended (raw DEFLATE: its final block; zlib: a matching check value),
  ///   after which nothing more is taken; Z_DATA_ERROR for invalid data,
  ///   a wrong check value or a refused header; Z_MEM_ERROR. The bytes
  ///   written before a data error are the ones decoded before the fault.
  int decode(InflateWindow& window);

  /// After decode() returned Z_STREAM_END: the bytes of input, counted from
  /// begin(), that the stream holds exactly: through the byte with the final
  /// block's last bit, and for a zlib stream its check value. A decoder may
  /// have read ahead of that end; what it read ahead is not counted.
  std::uint64_t stream_length() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
