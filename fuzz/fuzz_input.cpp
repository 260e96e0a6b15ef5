// Any bytes as an input file, taken the way a run takes it: recognised by
// its first two bytes, prepared (game header passed over and 0x78 0xDA put in
// front, or staged whole and unpacked as key 0 does), decoded by
// decompress_stream into a scratch file, and judged complete or not.
//
// zlib itself, decoding the same prepared bytes in memory in one go, is the
// oracle: the pipe must write exactly what zlib decodes, end with the status
// that matches how zlib ended, and call a container whole exactly when its
// DEFLATE data reaches the end of its final block.
#include <zlib.h>

#include <cstdint>

#include "codec/stream_pipes.h"
#include "format/formats.h"
#include "front/prepared_input.h"
#include "front/target_menu.h"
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

  // The same stream as the inflater will see it, decoded by zlib in one go.
  const std::size_t skip = preparation.skip < size ? preparation.skip : size;
  Bytes prepared;
  if (preparation.prefix_zlib_header) {
    prepared.assign(ZLIB_HEADER, ZLIB_HEADER + ZLIB_HEADER_LENGTH);
  }
  prepared.insert(prepared.end(), data + skip, data + size);
  const Reference reference = inflate_in_memory(prepared, MAX_WBITS);
  if (reference.over_limit) {
    std::fclose(input);
    return -1;  // not worth keeping in the corpus either
  }

  PrefixedSource source{nullptr, nullptr, 0};
  if (kind == KIND_PLAIN) {
    source.stream = stage_input(input, "fuzz input");
    require(source.stream != nullptr, "plain data can be staged");
    require(contents_of(source.stream) == Bytes(data, data + size),
            "the staging copy equals the input byte for byte");
    std::rewind(source.stream);
  } else {
    std::rewind(input);
    source = prepare_recognised_input(input, kind);
  }

  std::FILE* output = std::tmpfile();
  require(output != nullptr, "a scratch output can be made");
  PipeOutcome outcome;
  const int status = decompress_stream(source, output, &outcome);
  const bool whole = unpacked_whole(kind, status, outcome.final_block_ended);
  const Bytes decoded = contents_of(output);
  std::fclose(output);
  std::fclose(source.stream);

  require(status != Z_ERRNO && status != Z_MEM_ERROR, "scratch files and memory do not fail");
  require(decoded == reference.output, "the pipe writes exactly what zlib decodes");
  require((status == Z_OK) == (reference.status == Z_STREAM_END),
          "the pipe reports success exactly when the zlib stream ends with its check value");
  require(status == Z_OK || status == Z_DATA_ERROR, "a failed unpacking is a data error");

  if (kind_is_container(kind) || kind == KIND_ZLIB) {
    // Behind the valid 0x78 0xDA header, raw inflation of the rest tells
    // whether the DEFLATE data reaches the end of its final block.
    const Bytes deflate_data(prepared.begin() + ZLIB_HEADER_LENGTH, prepared.end());
    const bool final_block = inflate_in_memory(deflate_data, -MAX_WBITS).status == Z_STREAM_END;
    require(outcome.final_block_ended == final_block,
            "the pipe sees the final block end exactly when the DEFLATE data has one");
    if (kind_is_container(kind)) {
      require(whole == final_block, "a container is whole exactly when its final block ended");
    }
  }
  require(kind_is_container(kind) || whole == (status == Z_OK),
          "a zlib stream is whole only with its check value");
  return 0;
}
