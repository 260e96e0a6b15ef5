// The decoder on zlib's inflate, the reference that every other decoder is
// held to.
#include <zlib.h>

#include <cstdint>
#include <limits>
#include <new>

#include "codec/inflater.h"

namespace {

int window_bits_for(StreamFraming framing) {
  // Raw DEFLATE carries no check value, so none is computed, and its end is
  // the end of the final block, which zlib reports as the end of the stream.
  return framing == FRAMING_RAW_DEFLATE ? -MAX_WBITS : MAX_WBITS;
}

uInt clamped(std::size_t length) {
  constexpr std::size_t most = std::numeric_limits<uInt>::max();
  return static_cast<uInt>(length < most ? length : most);
}

}  // namespace

struct Inflater::State {
  z_stream stream{};         ///< zlib's allocator, no input yet
  bool initialised = false;  ///< inflateInit2 succeeded, inflateEnd is due
  std::uint64_t taken = 0;   ///< input bytes taken since begin(), in 64 bits everywhere
  ~State() {
    if (initialised) {
      inflateEnd(&stream);
    }
  }
};

Inflater::Inflater() noexcept = default;
Inflater::~Inflater() = default;

int Inflater::begin(StreamFraming framing) {
  if (!state_) {
    state_.reset(new (std::nothrow) State);
    if (!state_) {
      return Z_MEM_ERROR;
    }
  }
  State& state = *state_;
  state.taken = 0;
  // A stream already set up is reset, which keeps its memory for the next.
  if (state.initialised) {
    return inflateReset2(&state.stream, window_bits_for(framing));
  }
  state.stream.zalloc = Z_NULL;
  state.stream.zfree = Z_NULL;
  state.stream.opaque = Z_NULL;
  state.stream.next_in = Z_NULL;
  state.stream.avail_in = 0;
  const int init = inflateInit2(&state.stream, window_bits_for(framing));
  state.initialised = init == Z_OK;
  return init;
}

int Inflater::decode(InflateWindow& window) {
  z_stream& stream = state_->stream;
  stream.next_in = const_cast<Bytef*>(window.next_in);
  stream.avail_in = clamped(window.avail_in);
  stream.next_out = window.next_out;
  stream.avail_out = clamped(window.avail_out);
  const uInt offered_in = stream.avail_in;
  const uInt offered_out = stream.avail_out;
  const int status = inflate(&stream, Z_NO_FLUSH);
  window.next_in += offered_in - stream.avail_in;
  window.avail_in -= offered_in - stream.avail_in;
  state_->taken += offered_in - stream.avail_in;
  window.next_out += offered_out - stream.avail_out;
  window.avail_out -= offered_out - stream.avail_out;
  switch (status) {
    case Z_STREAM_END:
      // zlib takes its input a byte at a time as it needs bits and hands
      // back the whole bytes its fast loop read ahead, so what it took is
      // exactly the stream.
      return status;
    case Z_DATA_ERROR:
    case Z_MEM_ERROR:
      return status;
    case Z_NEED_DICT:
      return Z_DATA_ERROR;  // the formats have no dictionary to give
    default:
      return Z_OK;  // Z_OK, or Z_BUF_ERROR: no progress possible without more input
  }
}

std::uint64_t Inflater::stream_length() const {
  return state_->taken;
}
