// Any bytes as plain data: staged as the dialogue stages it, packed by
// pack_game_file into both containers, then unpacked again the way a run
// unpacks a recognised file. The packer must report success, write exactly
// the container that zlib's own level-9 stream gives, and the unpacking must
// give the same bytes back and call them whole.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>

#include "codec/container_reader.h"
#include "codec/stream_pipes.h"
#include "convert/source.h"
#include "format/formats.h"
#include "fuzz_support.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pack_and_unpack(data, size, Mode::MODE_PACK_1172);
  pack_and_unpack(data, size, Mode::MODE_PACK_1173);
  return 0;
}
