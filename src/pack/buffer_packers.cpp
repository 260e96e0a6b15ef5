#include "pack/buffer_packers.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zopfli/zopfli.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr int ZLIB_LEVEL = 9;
constexpr int ZLIB_MEMORY_LEVEL = 8;  // zlib's default, as the streaming packer has it
constexpr int LIBDEFLATE_LEVEL = 12;
constexpr int ZOPFLI_ITERATIONS = 15;
/// zlib counts its buffers in 32-bit numbers: larger data goes in parts.
constexpr std::size_t ZLIB_PART = std::size_t{1} << 30;

/// The header in front of the DEFLATE data, into @p bytes.
void put_header(const FormatDescription& format, std::size_t length,
                std::vector<unsigned char>& bytes) {
  unsigned char header[MAX_GAME_HEADER_LENGTH];
  const std::size_t header_length = format_header(format, length, header);
  bytes.assign(header, header + header_length);
}

/// A zlib stream's check value after its DEFLATE data; nothing for a
/// format without one.
void put_trailer(const FormatDescription& format, const unsigned char* data, std::size_t length,
                 std::vector<unsigned char>& bytes) {
  if (format.check_value_length == 0) {
    return;
  }
  const uLong adler = adler32_z(adler32_z(0, Z_NULL, 0), data, length);
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<unsigned char>((adler >> shift) & 0xFF));
  }
}

/// zlib's raw DEFLATE at level 9 with the settings of the streaming packer
/// but for its @p strategy, appended to @p bytes. False when zlib has no
/// memory.
bool deflate_zlib(const unsigned char* data, std::size_t length, int strategy,
                  std::vector<unsigned char>& bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, ZLIB_LEVEL, Z_DEFLATED, -MAX_WBITS, ZLIB_MEMORY_LEVEL, strategy) !=
      Z_OK) {
    return false;
  }
  // What zlib's own bound gives, computed here since its uLong is 32 bits on
  // some systems; the loop grows the buffer should it ever be short.
  const std::size_t header_length = bytes.size();
  bytes.resize(header_length + length + length / 1000 + 64);
  std::size_t written = header_length;
  std::size_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (written == bytes.size()) {
      bytes.resize(bytes.size() + bytes.size() / 2 + 64);
    }
    const std::size_t in_part = length - consumed < ZLIB_PART ? length - consumed : ZLIB_PART;
    const std::size_t room = bytes.size() - written;
    const std::size_t out_part = room < ZLIB_PART ? room : ZLIB_PART;
    stream.next_in = const_cast<unsigned char*>(data + consumed);
    stream.avail_in = static_cast<uInt>(in_part);
    stream.next_out = bytes.data() + written;
    stream.avail_out = static_cast<uInt>(out_part);
    const int flush = consumed + in_part == length ? Z_FINISH : Z_NO_FLUSH;
    status = deflate(&stream, flush);
    consumed += in_part - stream.avail_in;
    written += out_part - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      deflateEnd(&stream);
      return false;
    }
  }
  deflateEnd(&stream);
  bytes.resize(written);
  return true;
}

/// zlib's strategy for one of its packers.
int zlib_strategy(PackMethod method) {
  switch (method) {
    case PACK_METHOD_ZLIB_9_FILTERED:
      return Z_FILTERED;
    case PACK_METHOD_ZLIB_9_RLE:
      return Z_RLE;
    case PACK_METHOD_ZLIB_9_HUFFMAN_ONLY:
      return Z_HUFFMAN_ONLY;
    default:
      return Z_DEFAULT_STRATEGY;
  }
}

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

/// libdeflate's raw DEFLATE at level 12, appended to @p bytes. False when
/// it has no memory.
bool deflate_libdeflate(const unsigned char* data, std::size_t length,
                        std::vector<unsigned char>& bytes) {
  const std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(LIBDEFLATE_LEVEL));
  if (!compressor) {
    return false;
  }
  const std::size_t header_length = bytes.size();
  bytes.resize(header_length + libdeflate_deflate_compress_bound(compressor.get(), length));
  const std::size_t produced = libdeflate_deflate_compress(
      compressor.get(), data, length, bytes.data() + header_length, bytes.size() - header_length);
  if (produced == 0) {
    return false;  // never within its own bound
  }
  bytes.resize(header_length + produced);
  return true;
}

struct MallocFree {
  void operator()(unsigned char* block) const { std::free(block); }
};

/// zopfli's raw DEFLATE at 15 iterations, appended to @p bytes.
void deflate_zopfli(const unsigned char* data, std::size_t length,
                    std::vector<unsigned char>& bytes) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = ZOPFLI_ITERATIONS;
  unsigned char* out = nullptr;
  std::size_t out_length = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, data, length, &out, &out_length);
  const std::unique_ptr<unsigned char, MallocFree> owned(out);
  bytes.insert(bytes.end(), out, out + out_length);
}

}  // namespace

const char* pack_method_name(PackMethod method) {
  switch (method) {
    case PACK_METHOD_ZLIB_9:
      return "level 9";
    case PACK_METHOD_ZLIB_9_FILTERED:
      return "level 9 filtered";
    case PACK_METHOD_ZLIB_9_RLE:
      return "level 9 rle";
    case PACK_METHOD_ZLIB_9_HUFFMAN_ONLY:
      return "level 9 huffman-only";
    case PACK_METHOD_LIBDEFLATE_12:
      return "libdeflate 12";
    case PACK_METHOD_ZOPFLI_15:
      return "zopfli 15";
  }
  return "";
}

void put_empty_stored_blocks(std::vector<unsigned char>& container, std::size_t header_length,
                             std::size_t count) {
  static const unsigned char empty[EMPTY_STORED_BLOCK_LENGTH] = {0x00, 0x00, 0x00, 0xFF, 0xFF};
  std::vector<unsigned char> blocks;
  blocks.reserve(count * EMPTY_STORED_BLOCK_LENGTH);
  for (std::size_t i = 0; i < count; ++i) {
    blocks.insert(blocks.end(), empty, empty + EMPTY_STORED_BLOCK_LENGTH);
  }
  container.insert(container.begin() + static_cast<std::ptrdiff_t>(header_length), blocks.begin(),
                   blocks.end());
}

PackedContainer pack_in_memory(const unsigned char* data, std::size_t length, InputKind format,
                               PackMethod method) {
  PackedContainer result;
  result.method = method;
  const FormatDescription& description = describe(format);
  try {
    put_header(description, length, result.bytes);
    switch (method) {
      case PACK_METHOD_ZLIB_9:
      case PACK_METHOD_ZLIB_9_FILTERED:
      case PACK_METHOD_ZLIB_9_RLE:
      case PACK_METHOD_ZLIB_9_HUFFMAN_ONLY:
        result.packed = deflate_zlib(data, length, zlib_strategy(method), result.bytes);
        break;
      case PACK_METHOD_LIBDEFLATE_12:
        result.packed = deflate_libdeflate(data, length, result.bytes);
        break;
      case PACK_METHOD_ZOPFLI_15:
        deflate_zopfli(data, length, result.bytes);
        result.packed = true;
        break;
    }
    if (result.packed) {
      put_trailer(description, data, length, result.bytes);
    }
  } catch (const std::bad_alloc&) {
    result.packed = false;
  }
  if (!result.packed) {
    std::vector<unsigned char>().swap(result.bytes);
  }
  return result;
}
