#include "codec/stream_pipes.h"

#include <zlib.h>
#include <cerrno>
#include <memory>
#include <new>

namespace {

// Block size of copy_stream: one read and one write a block instead of a call
// per byte.
constexpr std::size_t COPY_BLOCK_SIZE = 64 * 1024;
// zlib's default memory level, which deflateInit would take.
constexpr int DEFAULT_MEMORY_LEVEL = 8;

// The outcome the caller asked for, or a scratch one, reset either way.
PipeOutcome& outcome_or(PipeOutcome* outcome, PipeOutcome& scratch) {
  PipeOutcome& chosen = outcome != nullptr ? *outcome : scratch;
  chosen = PipeOutcome{};
  return chosen;
}

// A stream record that lets zlib use its default allocator, with no input yet.
z_stream fresh_stream() {
  z_stream stream{};
  stream.zalloc = Z_NULL;
  stream.zfree = Z_NULL;
  stream.opaque = Z_NULL;
  stream.next_in = Z_NULL;
  stream.avail_in = 0;
  return stream;
}

int fail_on(PipeOutcome& outcome, PipeSide side, int error_number) {
  outcome.failed_side = side;
  outcome.error_number = error_number;
  return Z_ERRNO;
}

// Writes @p length bytes in one write; true when all of them went out and
// the destination reports no error.
bool write_block(std::FILE* destination, const unsigned char* data, std::size_t length) {
  return std::fwrite(data, 1, length, destination) == length && !std::ferror(destination);
}

// A call's input and output buffers, in one block from the heap; empty when
// the memory cannot be had.
class ChunkBuffers {
 public:
  bool allocated() const { return block_ != nullptr; }
  unsigned char* input() { return block_.get(); }
  unsigned char* output() { return block_.get() + CHUNK_SIZE; }

 private:
  std::unique_ptr<unsigned char[]> block_{new (std::nothrow) unsigned char[2 * CHUNK_SIZE]};
};

// Fills @p buffer from the start: what is left of the prefix first, then the
// stream. Returns the number of bytes delivered.
std::size_t read_chunk(const PrefixedSource& source, std::size_t& prefix_used,
                       unsigned char* buffer) {
  std::size_t filled = 0;
  while (prefix_used < source.prefix_length && filled < CHUNK_SIZE) {
    buffer[filled++] = source.prefix[prefix_used++];
  }
  return filled + std::fread(buffer + filled, 1, CHUNK_SIZE - filled, source.stream);
}

}  // namespace

int compress_stream(std::FILE* source, std::FILE* destination, int level, std::uint64_t count,
                    PipeOutcome* outcome) {
  PipeOutcome scratch;
  PipeOutcome& result = outcome_or(outcome, scratch);

  // Raw DEFLATE: at the same level and settings zlib makes exactly the bytes
  // it puts between the wrapper's two-byte header and its check value.
  z_stream stream = fresh_stream();
  const int init = deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, DEFAULT_MEMORY_LEVEL,
                                Z_DEFAULT_STRATEGY);
  if (init != Z_OK) {
    return init;
  }

  ChunkBuffers buffers;
  if (!buffers.allocated()) {
    deflateEnd(&stream);
    return Z_MEM_ERROR;
  }
  unsigned char* const input = buffers.input();
  unsigned char* const output = buffers.output();
  std::uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t want = left < CHUNK_SIZE ? static_cast<std::size_t>(left) : CHUNK_SIZE;
    const std::size_t got = want == 0 ? 0 : std::fread(input, 1, want, source);
    if (got < want) {
      // Only the bytes measured are packed: a source that ends early is as
      // unusable as one that cannot be read (error 0 says it ended).
      const int error_number = std::ferror(source) ? errno : 0;
      deflateEnd(&stream);
      return fail_on(result, PIPE_SIDE_SOURCE, error_number);
    }
    left -= got;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);

    // A call that leaves room in the output buffer has taken all its input
    // (and, with Z_FINISH, ended the stream), so the room left drives the loop.
    do {
      stream.next_out = output;
      stream.avail_out = static_cast<uInt>(CHUNK_SIZE);
      deflate(&stream, flush);
      const std::size_t produced = CHUNK_SIZE - stream.avail_out;
      if (!write_block(destination, output, produced)) {
        const int error_number = errno;
        deflateEnd(&stream);
        return fail_on(result, PIPE_SIDE_DESTINATION, error_number);
      }
      result.bytes_out += produced;
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);

  deflateEnd(&stream);
  return Z_OK;
}

int decompress_stream(const PrefixedSource& source, std::FILE* destination, PipeOutcome* outcome) {
  PipeOutcome scratch;
  PipeOutcome& result = outcome_or(outcome, scratch);

  // Raw DEFLATE carries no check value, so none is computed, and its end is
  // the end of the final block, which zlib reports as the end of the stream.
  const int window_bits = source.framing == FRAMING_RAW_DEFLATE ? -MAX_WBITS : MAX_WBITS;
  z_stream stream = fresh_stream();
  const int init = inflateInit2(&stream, window_bits);
  if (init != Z_OK) {
    return init;
  }

  ChunkBuffers buffers;
  if (!buffers.allocated()) {
    inflateEnd(&stream);
    return Z_MEM_ERROR;
  }
  unsigned char* const input = buffers.input();
  unsigned char* const output = buffers.output();
  std::size_t prefix_used = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const std::size_t got = read_chunk(source, prefix_used, input);
    if (std::ferror(source.stream)) {
      const int error_number = errno;
      inflateEnd(&stream);
      return fail_on(result, PIPE_SIDE_SOURCE, error_number);
    }
    if (got == 0) {
      break;
    }
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);

    // A call that returns with room left in the output buffer has taken all
    // of its input, unless the stream ended or failed, so the room left
    // drives the loop and the chunk is drained before the next read.
    do {
      stream.next_out = output;
      stream.avail_out = static_cast<uInt>(CHUNK_SIZE);
      status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_NEED_DICT) {
        inflateEnd(&stream);
        return Z_DATA_ERROR;
      }
      if (status == Z_MEM_ERROR) {
        inflateEnd(&stream);
        return status;
      }
      // Even the call that meets a data error hands over what it decoded, so
      // nothing that could be decoded is lost.
      const std::size_t produced = CHUNK_SIZE - stream.avail_out;
      if (destination != nullptr && !write_block(destination, output, produced)) {
        const int error_number = errno;
        inflateEnd(&stream);
        return fail_on(result, PIPE_SIDE_DESTINATION, error_number);
      }
      result.bytes_out += produced;
      if (status == Z_DATA_ERROR) {
        inflateEnd(&stream);
        return status;
      }
    } while (status != Z_STREAM_END && stream.avail_out == 0);
    if (status != Z_STREAM_END && stream.avail_in != 0) {
      // Input left over with room to spare: never happens with a sound zlib,
      // but reading on would overwrite the unused input.
      inflateEnd(&stream);
      return Z_DATA_ERROR;
    }
  }

  inflateEnd(&stream);
  return status == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

bool unpacked_whole(int status) {
  return status == Z_OK;
}

int copy_stream(std::FILE* source, std::FILE* destination, std::int64_t count,
                PipeOutcome* outcome) {
  PipeOutcome scratch;
  PipeOutcome& result = outcome_or(outcome, scratch);
  const bool to_end = count == COPY_TO_END;
  unsigned char block[COPY_BLOCK_SIZE];
  for (std::int64_t left = count; to_end || left > 0;) {
    const std::size_t want = !to_end && left < static_cast<std::int64_t>(sizeof block)
                                 ? static_cast<std::size_t>(left)
                                 : sizeof block;
    const std::size_t got = std::fread(block, 1, want, source);
    const int read_error = std::ferror(source) ? errno : 0;
    if (!write_block(destination, block, got)) {
      return fail_on(result, PIPE_SIDE_DESTINATION, errno);
    }
    if (got < want) {
      if (to_end && !std::ferror(source)) {
        break;  // the end that was asked for
      }
      return fail_on(result, PIPE_SIDE_SOURCE, read_error);
    }
    left -= static_cast<std::int64_t>(got);
  }
  return Z_OK;
}
