// The decoder on ISA-L's streaming isal_inflate: raw DEFLATE as it comes, and
// for zlib streams the body and Adler-32 after a header that is judged here,
// since ISA-L's own header reader takes windows larger than zlib allows.
#include <isa-l/igzip_lib.h>  // isal_inflate, inflate_state
#include <zlib.h>             // the Z_ statuses

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "codec/inflater.h"

namespace {

constexpr unsigned DEFLATE_METHOD = 8;
constexpr unsigned LARGEST_WINDOW_INFO = 7;  // 2^(7+8) bytes: 32 KiB
constexpr unsigned PRESET_DICTIONARY_FLAG = 0x20;

// zlib's verdict on a stream's two header bytes: the check bits, the method,
// the window size, and no preset dictionary (which the formats never use).
bool zlib_header_accepted(const unsigned char* header) {
  const unsigned method_and_info = header[0];
  const unsigned flags = header[1];
  return (method_and_info * 256 + flags) % 31 == 0 && (method_and_info & 0x0F) == DEFLATE_METHOD &&
         (method_and_info >> 4) <= LARGEST_WINDOW_INFO && (flags & PRESET_DICTIONARY_FLAG) == 0;
}

// ISA-L counts in 32 bits; a pipe's chunk is far smaller, but a caller's
// window is clamped rather than trusted.
std::uint32_t clamped(std::size_t length) {
  constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(length < most ? length : most);
}

// How far @p now lies past @p start, in @p moved, when it lies within the
// @p room bytes offered from there; false (and 0) for a pointer outside.
// Compared as addresses, since a pointer outside its buffer has no
// meaning as one.
bool moved_within(const unsigned char* start, const unsigned char* now, std::uint32_t room,
                  std::size_t& moved) {
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  const auto to = reinterpret_cast<std::uintptr_t>(now);
  moved = 0;
  if (to < from || to - from > room) {
    return false;
  }
  moved = static_cast<std::size_t>(to - from);
  return true;
}

}  // namespace

struct Inflater::State {
  inflate_state isal;                              ///< ISA-L's own, about 85 KiB
  unsigned char header[ZLIB_HEADER_LENGTH] = {};   ///< a zlib stream's header bytes so far
  std::size_t header_length = ZLIB_HEADER_LENGTH;  ///< how many of them; full for raw DEFLATE
  bool header_judged = true;                       ///< the header has been accepted
  std::uint64_t taken = 0;                         ///< input bytes taken since begin()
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
  isal_inflate_init(&state.isal);
  // A distance that reaches before the start of a damaged stream can make
  // ISA-L copy a few hundred bytes from in front of its history, which is
  // this buffer of held-back input, before it reports the fault. Cleared,
  // it cannot carry an earlier file's bytes into this file's output.
  std::memset(state.isal.tmp_in_buffer, 0, sizeof state.isal.tmp_in_buffer);
  const bool zlib = framing == FRAMING_ZLIB;
  // With the header taken off here, ISA-L decodes the body and verifies the
  // Adler-32 that follows it.
  state.isal.crc_flag = zlib ? ISAL_ZLIB_NO_HDR_VER : ISAL_DEFLATE;
  state.header_length = zlib ? 0 : ZLIB_HEADER_LENGTH;
  state.header_judged = !zlib;
  state.taken = 0;
  return Z_OK;
}

int Inflater::decode(InflateWindow& window) {
  State& state = *state_;
  while (state.header_length < ZLIB_HEADER_LENGTH && window.avail_in > 0) {
    state.header[state.header_length++] = *window.next_in++;
    --window.avail_in;
    ++state.taken;
  }
  if (state.header_length < ZLIB_HEADER_LENGTH) {
    return Z_OK;  // all of the input taken, the header still incomplete
  }
  if (!state.header_judged) {
    if (!zlib_header_accepted(state.header)) {
      return Z_DATA_ERROR;
    }
    state.header_judged = true;
  }

  inflate_state& isal = state.isal;
  // ISA-L reads the input through a pointer to non-const but never writes it.
  isal.next_in = const_cast<unsigned char*>(window.next_in);
  isal.avail_in = clamped(window.avail_in);
  isal.next_out = window.next_out;
  isal.avail_out = clamped(window.avail_out);
  const std::uint32_t offered_in = isal.avail_in;
  const std::uint32_t offered_out = isal.avail_out;
  const int result = isal_inflate(&isal);
  // Progress is taken from how far the pointers moved, never from the
  // counters: on some damaged streams ISA-L returns with both counters
  // wrapped past zero while its output pointer moved only part of the way.
  // The bytes the output pointer shows as written within the room offered
  // were decoded and are kept, as any salvage is; a counter that grew, or a
  // pointer outside its buffer, makes the call a data error.
  std::size_t taken = 0;
  std::size_t written = 0;
  const bool in_sound = moved_within(window.next_in, isal.next_in, offered_in, taken);
  const bool out_sound = moved_within(window.next_out, isal.next_out, offered_out, written);
  const bool counters_sound = isal.avail_in <= offered_in && isal.avail_out <= offered_out;
  window.next_in += taken;
  window.avail_in -= taken;
  state.taken += taken;
  window.next_out += written;
  window.avail_out -= written;
  if (!in_sound || !out_sound || !counters_sound) {
    return Z_DATA_ERROR;
  }

  // Every failure (invalid blocks, symbols or distances, a wrong check
  // value) is a data error, as zlib's are; the dictionary request cannot
  // come without ISA-L's header reader, but would be one too.
  if (result < 0 || result == ISAL_NEED_DICT) {
    return Z_DATA_ERROR;
  }
  // The final block decoded and all of it handed over; for a zlib stream
  // also the check value read and found right.
  return isal.block_state == ISAL_BLOCK_FINISH ? Z_STREAM_END : Z_OK;
}

std::uint64_t Inflater::stream_length() const {
  // ISA-L fills a 64-bit buffer ahead of the bits it decodes, and at the end
  // of raw DEFLATE data the whole bytes still there lie behind the stream.
  // The bits left of a partly used byte are its padding: that byte is the
  // stream's last.
  const State& state = *state_;
  const auto ahead =
      static_cast<std::uint64_t>(state.isal.read_in_length > 0 ? state.isal.read_in_length / 8 : 0);
  return state.taken > ahead ? state.taken - ahead : 0;
}
