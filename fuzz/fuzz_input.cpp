// A file, taken the way a run takes it: recognised by its first two bytes, then read on once, front
// to back (a container's game header passed over and its DEFLATE data inflated raw, a zlib stream
// with its two first bytes handed back in front, or plain data staged whole and unpacked as key 0
// does), decoded by decompress_stream into a scratch file, and judged complete or not.
//
// The file is the fuzz input's own bytes or, mostly, one that zlib's encoder
// made and the input then damaged (recipe.h).
//
// zlib itself, decoding the same bytes in memory in one go and the same way
// (raw for containers, with the wrapper otherwise), is the oracle, and the
// pipe's decoder a second, independent one: a whole input must give zlib's
// bytes exactly; a damaged one zlib's verdict (not whole), and bytes that
// agree with zlib's over the shorter of the two, since a decoder may stop a
// few bytes earlier or later inside the faulty block. How far apart they
// were seen to be is written to standard error when the process ends.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/container_reader.h"
#include "codec/stream_pipes.h"
#include "convert/source.h"
#include "format/formats.h"
#include "fuzz_support.h"
#include "recipe.h"

namespace {

// Inputs that decode to more are passed over: a few bytes can stand for
// megabytes, and decoding those three times over would slow the fuzzer to a
// crawl. The limit still leaves room for several chunks of output.
constexpr std::size_t OUTPUT_LIMIT = 4 * CHUNK_SIZE;

/// How zlib alone got on with a stream held in memory.
struct Reference {
  int status = Z_OK;         ///< the last inflate status
  const char* message = "";  ///< zlib's word for a failure
  Bytes output;              ///< everything it decoded
  bool over_limit = false;   ///< stopped after more than OUTPUT_LIMIT bytes
};

// Decodes @p input in memory: all of it offered at once, with room for one
// byte more than OUTPUT_LIMIT, until the stream ends, fails, the input runs
// out or the room is full.
Reference inflate_in_memory(const Bytes& input, int window_bits) {
  static Bytes room(OUTPUT_LIMIT + 1);  // kept: a fresh megabyte every run would cost more
  Reference reference;
  z_stream stream{};
  require(inflateInit2(&stream, window_bits) == Z_OK, "inflateInit2 works");
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = room.data();
  stream.avail_out = static_cast<uInt>(room.size());
  reference.status = inflate(&stream, Z_NO_FLUSH);
  reference.output.assign(room.data(), room.data() + (room.size() - stream.avail_out));
  reference.over_limit = reference.output.size() > OUTPUT_LIMIT;
  reference.message = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  return reference;
}

/// What the damaged inputs showed of the two decoders.
struct DamageSeen {
  unsigned long inputs = 0;               ///< damaged inputs decoded
  unsigned long differed = 0;             ///< of them, how many kept another count of bytes
  unsigned long lenient = 0;              ///< of them, how many the pipe took whole (see below)
  std::size_t most_apart = 0;             ///< the largest difference in bytes kept
  std::size_t most_behind = 0;            ///< the most bytes the pipe kept fewer than zlib
  std::size_t most_apart_same_fault = 0;  ///< most_apart where zlib took the codes too
};

DamageSeen& damage_seen() {
  static DamageSeen seen;
  return seen;
}

void tell_damage_seen() {
  const DamageSeen& seen = damage_seen();
  std::fprintf(stderr,
               "tavrelo fuzz: %lu damaged inputs; the bytes kept differed from zlib's in %lu, "
               "by at most %zu bytes (at most %zu fewer; at most %zu where zlib took the Huffman "
               "codes too); %lu with a Huffman code that zlib refuses were taken whole\n",
               seen.inputs, seen.differed, seen.most_apart, seen.most_behind,
               seen.most_apart_same_fault, seen.lenient);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(tell_damage_seen);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* fuzz_data, std::size_t fuzz_size) {
  const Bytes file = file_from_fuzz_input(fuzz_data, fuzz_size);
  const unsigned char* const data = file.data();
  const std::size_t size = file.size();
  std::FILE* input = file_holding(data, size);
  unsigned char first_bytes[SIGNATURE_LENGTH] = {0, 0};
  const std::size_t got = std::fread(first_bytes, 1, SIGNATURE_LENGTH, input);
  const InputKind kind = classify_input(first_bytes, got);
  const FormatDescription& format = describe(kind);

  // The bytes the inflater is to see, decoded by zlib in one go.
  const std::size_t skip = format.game_header_length < size ? format.game_header_length : size;
  const Bytes inflated(data + skip, data + size);
  const Reference reference =
      inflate_in_memory(inflated, format.framing == FRAMING_RAW_DEFLATE ? -MAX_WBITS : MAX_WBITS);
  if (reference.over_limit) {
    std::fclose(input);
    return -1;  // not worth keeping in the corpus either
  }

  PrefixedSource source;
  Source staged;
  if (kind == KIND_PLAIN) {
    staged.open_stream(input, "input");
    require(staged.stage(first_bytes, got), "plain data can be staged");
    source.stream = staged.stream();
    require(contents_of(source.stream) == Bytes(data, data + size),
            "the staging copy equals the input byte for byte");
    std::rewind(source.stream);
  } else {
    source = prepare_recognised_input(input, kind, first_bytes, got);
    const bool container = kind == KIND_1172 || kind == KIND_1173;
    require(source.framing == (container ? FRAMING_RAW_DEFLATE : FRAMING_ZLIB),
            "containers are inflated raw, zlib streams with their wrapper");
  }

  std::FILE* output = std::tmpfile();
  require(output != nullptr, "a scratch output can be made");
  const CodecStatus status = decompress_stream(source, output);
  const bool whole = unpacked_whole(status);
  const Bytes decoded = contents_of(output);
  std::fclose(output);
  std::fclose(input);

  require(status != CodecStatus::ReadFailed && status != CodecStatus::WriteFailed &&
              status != CodecStatus::NoMemory,
          "scratch files and memory do not fail");
  require(status == CodecStatus::Ok || status == CodecStatus::DataError,
          "a failed unpacking is a data error");
  const bool zlib_whole = reference.status == Z_STREAM_END;
  // One leniency is known and allowed: a block whose Huffman code leaves
  // codes unassigned (an incomplete code, which no encoder writes) is refused
  // by zlib as an invalid set, while ISA-L decodes it as long as only the
  // assigned codes appear. Every other verdict must be zlib's.
  const bool code_zlib_refuses =
      std::strstr(reference.message, "invalid code lengths set") != nullptr ||
      std::strstr(reference.message, "invalid literal/lengths set") != nullptr ||
      std::strstr(reference.message, "invalid distances set") != nullptr;
  require(whole == zlib_whole || (whole && code_zlib_refuses),
          "the input is whole exactly when zlib saw the stream end: a container's final "
          "block, a zlib stream's check value");
  if (whole && zlib_whole) {
    require(decoded == reference.output, "a whole input gives exactly zlib's bytes");
    return 0;
  }
  const std::size_t shorter = std::min(decoded.size(), reference.output.size());
  require(std::equal(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(shorter),
                     reference.output.begin()),
          "a damaged input keeps bytes that agree with zlib's over the shorter of the two");
  DamageSeen& seen = damage_seen();
  ++seen.inputs;
  seen.lenient += whole ? 1 : 0;
  const std::size_t apart = std::max(decoded.size(), reference.output.size()) - shorter;
  if (apart != 0) {
    ++seen.differed;
    seen.most_apart = std::max(seen.most_apart, apart);
    if (!code_zlib_refuses) {
      seen.most_apart_same_fault = std::max(seen.most_apart_same_fault, apart);
    }
    if (decoded.size() < reference.output.size()) {
      seen.most_behind = std::max(seen.most_behind, apart);
    }
  }
  return 0;
}
