// Any bytes as an input file, taken the way a run takes it: recognised by
// its first two bytes, then read on once, front to back (a container's game
// header passed over and its DEFLATE data inflated raw, a zlib stream with its
// two first bytes handed back in front, or plain data staged whole and
// unpacked as key 0 does), decoded by decompress_stream into a scratch file,
// and judged complete or not.
//
// zlib itself, decoding the same bytes in memory in one go and the same way
// (raw for containers, with the wrapper otherwise), is the oracle: the pipe
// must write exactly what zlib decodes and report the input whole exactly
// when zlib saw the stream end.
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "codec/container_reader.h"
#include "codec/stream_pipes.h"
#include "convert/input.h"
#include "format/formats.h"
#include "fuzz_support.h"

namespace {

// Inputs that decode to more are passed over: a few bytes can stand for
// megabytes, and decoding those three times over would slow the fuzzer to a
// crawl. The limit still leaves room for several chunks of output.
constexpr std::size_t OUTPUT_LIMIT = 4 * CHUNK_SIZE;

/// How zlib alone got on with a stream held in memory.
struct Reference {
  int status = Z_OK;        ///< the last inflate status
  Bytes output;             ///< everything it decoded
  bool over_limit = false;  ///< stopped after more than OUTPUT_LIMIT bytes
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
  inflateEnd(&stream);
  return reference;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* input = file_holding(data, size);
  unsigned char first_bytes[SIGNATURE_LENGTH] = {0, 0};
  const std::size_t got = std::fread(first_bytes, 1, SIGNATURE_LENGTH, input);
  const InputKind kind = classify_input(first_bytes, got);
  const ReaderPreparation preparation = reader_preparation(kind);

  // The bytes the inflater is to see, decoded by zlib in one go.
  const std::size_t skip = preparation.skip < size ? preparation.skip : size;
  const Bytes inflated(data + skip, data + size);
  const Reference reference =
      inflate_in_memory(inflated, preparation.raw_deflate ? -MAX_WBITS : MAX_WBITS);
  if (reference.over_limit) {
    std::fclose(input);
    return -1;  // not worth keeping in the corpus either
  }

  PrefixedSource source;
  StagedInput staged;
  if (kind == KIND_PLAIN) {
    FirstBytes first;
    first.got = got;
    std::copy(first_bytes, first_bytes + got, first.bytes);
    StagingFailure failure;
    require(stage_input(input, first, staged, failure), "plain data can be staged");
    source.stream = staged.file.get();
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
  const int status = decompress_stream(source, output);
  const bool whole = unpacked_whole(status);
  const Bytes decoded = contents_of(output);
  std::fclose(output);
  std::fclose(input);

  require(status != Z_ERRNO && status != Z_MEM_ERROR, "scratch files and memory do not fail");
  require(status == Z_OK || status == Z_DATA_ERROR, "a failed unpacking is a data error");
  require(decoded == reference.output, "the pipe writes exactly what zlib decodes");
  require(whole == (reference.status == Z_STREAM_END),
          "the input is whole exactly when zlib saw the stream end: a container's final "
          "block, a zlib stream's check value");
  return 0;
}
