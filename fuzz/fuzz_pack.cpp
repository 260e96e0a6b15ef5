// Any bytes as plain data: staged as the dialogue stages it, packed by
// pack_game_file into both containers, then unpacked again the way a run
// unpacks a recognised file. The packer must report success, write exactly
// the container that zlib's own level-9 stream gives, and the unpacking must
// give the same bytes back and call them whole. Then packed in memory by
// each of zlib's strategies, as they are and with empty stored blocks ahead
// (as a rebuild lengthens a short 1172): each must decode to the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "codec/container_reader.h"
#include "codec/stream_pipes.h"
#include "convert/source.h"
#include "format/formats.h"
#include "fuzz_support.h"
#include "pack/buffer_packers.h"
#include "pack/packer.h"

namespace {

// The container made by hand from zlib's one-shot stream of the same data.
Bytes expected_container(const std::uint8_t* data, std::size_t size, Mode target) {
  uLongf length = compressBound(static_cast<uLong>(size));
  Bytes stream(length);
  require(compress2(stream.data(), &length, data, static_cast<uLong>(size), 9) == Z_OK,
          "zlib compresses the input in memory");
  Bytes container = {GAME_HEADER_BYTE, target == Mode::MODE_PACK_1172 ? MARK_1172 : MARK_1173};
  if (target == Mode::MODE_PACK_1173) {
    for (int shift : {16, 8, 0}) {
      container.push_back(static_cast<unsigned char>(size >> shift));
    }
  }
  container.insert(container.end(), stream.begin() + ZLIB_HEADER_LENGTH,
                   stream.begin() + static_cast<std::ptrdiff_t>(length - CHECK_VALUE_LENGTH));
  return container;
}

void pack_and_unpack(const std::uint8_t* data, std::size_t size, Mode target) {
  std::FILE* plain = file_holding(data, size);
  Source staged;
  staged.open_stream(plain, "input");
  require(staged.stage(nullptr, 0), "plain data can be staged");
  std::fclose(plain);
  require(staged.measured_length() == static_cast<std::int64_t>(size),
          "the staging copy has the input's length");
  std::FILE* packed = std::tmpfile();
  require(packed != nullptr, "a scratch output can be made");
  const PackResult result = pack_game_file(staged.stream(), size, packed, target);
  require(result.packed(), "packing reports success");
  const Bytes container = contents_of(packed);
  require(container == expected_container(data, size, target),
          "the container is zlib's level-9 stream with the game header and no check value");
  require(result.written == container.size() &&
              result.compressed_length() == container.size() + CHECK_VALUE_LENGTH,
          "the packer reports the length it wrote and of the stream it stands for");

  const InputKind kind = classify_input(container.data(), container.size());
  require(kind == (target == Mode::MODE_PACK_1172 ? KIND_1172 : KIND_1173),
          "the container is recognised as what it was packed into");
  std::rewind(packed);
  unsigned char first_bytes[SIGNATURE_LENGTH] = {0, 0};
  const std::size_t got = std::fread(first_bytes, 1, SIGNATURE_LENGTH, packed);
  std::FILE* output = std::tmpfile();
  require(output != nullptr, "a scratch output can be made");
  const CodecStatus status =
      decompress_stream(prepare_recognised_input(packed, kind, first_bytes, got), output);
  require(unpacked_whole(status), "unpacking the container reports it whole");
  require(contents_of(output) == Bytes(data, data + size),
          "unpacking gives back the bytes that were packed");
  std::fclose(output);
  std::fclose(packed);
}

// What the raw DEFLATE data of @p container behind its @p header bytes
// decodes to, by zlib itself; it must be one whole stream, nothing after.
Bytes inflated(const Bytes& container, std::size_t header) {
  z_stream stream{};
  require(inflateInit2(&stream, -MAX_WBITS) == Z_OK, "zlib's inflater can be set up");
  Bytes out;
  unsigned char piece[16384];
  stream.next_in = const_cast<unsigned char*>(container.data() + header);
  stream.avail_in = static_cast<uInt>(container.size() - header);
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    status = inflate(&stream, Z_NO_FLUSH);
    out.insert(out.end(), piece, piece + (sizeof piece - stream.avail_out));
  }
  require(status == Z_STREAM_END && stream.avail_in == 0,
          "a packing in memory is one whole DEFLATE stream");
  inflateEnd(&stream);
  return out;
}

void pack_in_memory_by_strategy(const std::uint8_t* data, std::size_t size) {
  const Bytes plain(data, data + size);
  const std::size_t blocks = 1 + size % 3;
  for (const PackMethod method : {PACK_METHOD_ZLIB_9, PACK_METHOD_ZLIB_9_FILTERED,
                                  PACK_METHOD_ZLIB_9_RLE, PACK_METHOD_ZLIB_9_HUFFMAN_ONLY}) {
    PackedContainer packed = pack_in_memory(data, size, KIND_1172, method);
    require(packed.packed && packed.method == method, "zlib packs in memory by each strategy");
    require(inflated(packed.bytes, HEADER_LENGTH_1172) == plain,
            "each strategy's packing decodes to the data");
    const std::size_t length = packed.bytes.size();
    put_empty_stored_blocks(packed.bytes, HEADER_LENGTH_1172, blocks);
    require(packed.bytes.size() == length + blocks * EMPTY_STORED_BLOCK_LENGTH,
            "each empty stored block is 5 bytes");
    require(inflated(packed.bytes, HEADER_LENGTH_1172) == plain,
            "empty stored blocks ahead decode to nothing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pack_and_unpack(data, size, Mode::MODE_PACK_1172);
  pack_and_unpack(data, size, Mode::MODE_PACK_1173);
  pack_in_memory_by_strategy(data, size);
  return 0;
}
