#include "codec/stream_pipes.h"

#include <zlib.h>

#include <cerrno>
#include <memory>
#include <new>

#include "codec/inflater.h"

namespace {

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

CodecStatus fail_on(PipeOutcome& outcome, CodecStatus status, int error_number) {
  outcome.error_number = error_number;
  return status;
}

// The status for a library's code from setting a stream up.
CodecStatus setup_failure(PipeOutcome& outcome, int code) {
  if (code == Z_MEM_ERROR) {
    return CodecStatus::NoMemory;
  }
  outcome.library_code = code;
  return CodecStatus::SetupFailed;
}

// Writes @p length bytes in one write; true when all of them went out and
// the destination reports no error.
bool write_block(std::FILE* destination, const unsigned char* data, std::size_t length) {
  return std::fwrite(data, 1, length, destination) == length && !std::ferror(destination);
}

// What the pipes work with: the two buffers, the decoder and zlib's deflate
// state. A run keeps one from its first pipe call to its end, so that a run
// over many files allocates them once and start-up allocates none of them.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace() {
    if (deflater_level_ != NO_DEFLATER) {
      deflateEnd(&deflater_);
    }
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  /// The buffers, taken from the heap on first use; false when there is no
  /// memory for them (a later call tries again).
  bool buffers_ready() {
    if (!buffers_) {
      buffers_.reset(new (std::nothrow) unsigned char[2 * CHUNK_SIZE]);
    }
    return buffers_ != nullptr;
  }
  unsigned char* input() { return buffers_.get(); }
  unsigned char* output() { return buffers_.get() + CHUNK_SIZE; }

  Inflater& inflater() { return inflater_; }

  /// A deflate stream at @p level, fresh as deflateInit2 makes it: reset
  /// when it was last used at the same level (deflateReset gives the same
  /// bytes as a new stream), set up anew otherwise.
  /// @return Z_OK, or the status of a failed deflateInit2.
  int start_deflater(int level) {
    if (deflater_level_ == level) {
      return deflateReset(&deflater_);
    }
    if (deflater_level_ != NO_DEFLATER) {
      deflateEnd(&deflater_);
      deflater_level_ = NO_DEFLATER;
    }
    deflater_ = fresh_stream();
    // Raw DEFLATE: at the same level and settings zlib makes exactly the
    // bytes it puts between the wrapper's two-byte header and its check value.
    const int init = deflateInit2(&deflater_, level, Z_DEFLATED, -MAX_WBITS, DEFAULT_MEMORY_LEVEL,
                                  Z_DEFAULT_STRATEGY);
    if (init == Z_OK) {
      deflater_level_ = level;
    }
    return init;
  }
  z_stream& deflater() { return deflater_; }
  /// Drops a deflate stream that failed, so that the next call sets one up
  /// anew rather than resetting what may be broken.
  void forget_deflater() {
    if (deflater_level_ != NO_DEFLATER) {
      deflateEnd(&deflater_);
      deflater_level_ = NO_DEFLATER;
    }
  }

 private:
  static constexpr int NO_DEFLATER = -100;  // no level zlib takes

  std::unique_ptr<unsigned char[]> buffers_;  ///< input, then output: 2 * CHUNK_SIZE
  Inflater inflater_;                         ///< empty until the first unpacking
  z_stream deflater_{};                       ///< valid when deflater_level_ is a level
  int deflater_level_ = NO_DEFLATER;          ///< the level deflater_ was set up with
};

// The calling thread's workspace, made on its first pipe call and kept to
// the thread's end: one conversion runs on a thread at a time, so a run
// over many files allocates once per thread and start-up allocates nothing.
Workspace* thread_workspace() {
  thread_local Workspace workspace;
  return &workspace;
}

// The calling thread's ReadProgress.
thread_local ReadProgress read_progress = nullptr;

// Tells the progress; errno, which a caller may still have to read, is
// kept as it was.
void tell_progress(std::uint64_t bytes_read) {
  if (read_progress != nullptr) {
    const int error_number = errno;
    read_progress(bytes_read);
    errno = error_number;
  }
}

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

void set_read_progress(ReadProgress progress) {
  read_progress = progress;
}

CodecStatus compress_stream(std::FILE* source, std::FILE* destination, int level,
                            std::uint64_t count, PipeOutcome* outcome) {
  PipeOutcome scratch;
  PipeOutcome& result = outcome_or(outcome, scratch);

  Workspace* const workspace = thread_workspace();
  if (workspace == nullptr) {
    return CodecStatus::NoMemory;
  }
  const int init = workspace->start_deflater(level);
  if (init != Z_OK) {
    return setup_failure(result, init);
  }
  if (!workspace->buffers_ready()) {
    return CodecStatus::NoMemory;
  }
  z_stream& stream = workspace->deflater();
  unsigned char* const input = workspace->input();
  unsigned char* const output = workspace->output();
  std::uint64_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const std::size_t want = left < CHUNK_SIZE ? static_cast<std::size_t>(left) : CHUNK_SIZE;
    const std::size_t got = want == 0 ? 0 : std::fread(input, 1, want, source);
    if (got < want) {
      // Only the bytes measured are packed: a source that ends early is as
      // unusable as one that cannot be read (error 0 says it ended).
      const int error_number = std::ferror(source) ? errno : 0;
      return fail_on(result, CodecStatus::ReadFailed, error_number);
    }
    left -= got;
    tell_progress(count - left);
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = input;
    stream.avail_in = static_cast<uInt>(got);

    // A call that leaves room in the output buffer has taken all its input
    // (and, with Z_FINISH, ended the stream), so the room left drives the loop.
    do {
      stream.next_out = output;
      stream.avail_out = static_cast<uInt>(CHUNK_SIZE);
      // Z_BUF_ERROR only says that no progress was possible, which the loop
      // never asks for; anything else but Z_OK and Z_STREAM_END is a fault
      // of the library's that no output may hide.
      const int deflated = deflate(&stream, flush);
      if (deflated != Z_OK && deflated != Z_STREAM_END && deflated != Z_BUF_ERROR) {
        workspace->forget_deflater();
        return setup_failure(result, deflated);
      }
      const std::size_t produced = CHUNK_SIZE - stream.avail_out;
      if (!write_block(destination, output, produced)) {
        return fail_on(result, CodecStatus::WriteFailed, errno);
      }
      result.bytes_out += produced;
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  return CodecStatus::Ok;
}

CodecStatus decompress_stream(const PrefixedSource& source, std::FILE* destination,
                              PipeOutcome* outcome) {
  PipeOutcome scratch;
  PipeOutcome& result = outcome_or(outcome, scratch);

  Workspace* const workspace = thread_workspace();
  if (workspace == nullptr || !workspace->buffers_ready()) {
    return CodecStatus::NoMemory;
  }
  Inflater& inflater = workspace->inflater();
  const int init = inflater.begin(source.framing);
  if (init != Z_OK) {
    return setup_failure(result, init);
  }
  unsigned char* const input = workspace->input();
  unsigned char* const output = workspace->output();
  std::size_t prefix_used = 0;
  std::uint64_t read_so_far = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const std::size_t got = read_chunk(source, prefix_used, input);
    if (std::ferror(source.stream)) {
      return fail_on(result, CodecStatus::ReadFailed, errno);
    }
    read_so_far += got;
    tell_progress(read_so_far);
    if (got == 0) {
      break;
    }
    InflateWindow window;
    window.next_in = input;
    window.avail_in = got;

    // A call that returns with room left in the output buffer has taken all
    // of its input, unless the stream ended or failed, so the room left
    // drives the loop and the chunk is drained before the next read.
    do {
      window.next_out = output;
      window.avail_out = CHUNK_SIZE;
      status = inflater.decode(window);
      if (status == Z_MEM_ERROR) {
        return CodecStatus::NoMemory;
      }
      // Even the call that meets a data error hands over what it decoded, so
      // nothing that could be decoded is lost; never more than the buffer
      // holds, whatever the decoder claims.
      if (window.avail_out > CHUNK_SIZE) {
        return CodecStatus::DataError;
      }
      const std::size_t produced = CHUNK_SIZE - window.avail_out;
      if (destination != nullptr && !write_block(destination, output, produced)) {
        return fail_on(result, CodecStatus::WriteFailed, errno);
      }
      result.bytes_out += produced;
      if (source.crc_of_output) {
        result.crc32 = static_cast<std::uint32_t>(
            crc32(result.crc32, output, static_cast<uInt>(produced)));  // a chunk at most
      }
      if (status == Z_DATA_ERROR) {
        return CodecStatus::DataError;
      }
    } while (status != Z_STREAM_END && window.avail_out == 0);
    if (status != Z_STREAM_END && window.avail_in != 0) {
      // Input left over with room to spare: never happens with a sound
      // decoder, but reading on would overwrite the unused input.
      return CodecStatus::DataError;
    }
  }
  if (status != Z_STREAM_END) {
    return CodecStatus::DataError;
  }
  result.stream_length = inflater.stream_length();
  return CodecStatus::Ok;
}

bool unpacked_whole(CodecStatus status) {
  return status == CodecStatus::Ok;
}
