#include "image/image_scan.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "convert/progress.h"
#include "fs/positional_read.h"

namespace {

// The piece of the image searched at a time, and the piece a trial reads
// beyond it: a few MiB in all, whatever the image.
constexpr std::size_t WINDOW_SIZE = 1024 * 1024;
constexpr std::size_t TRIAL_PIECE = 256 * 1024;

// A trial's bytes: first what the window already holds from the candidate
// on, then further pieces read where they lie, up to the image's end.
class TrialReader : public ProbeReader {
 public:
  TrialReader(ImageReader& image, std::uint64_t length, unsigned char* piece)
      : image_(image), length_(length), piece_(piece) {}

  void start(const unsigned char* held, std::size_t held_length, std::uint64_t held_offset) {
    held_ = held;
    held_length_ = held_length;
    next_offset_ = held_offset;
    ended_early_ = false;
  }
  bool ended_early() const { return ended_early_; }

  bool next(const unsigned char*& data, std::size_t& length) override {
    if (held_ != nullptr) {
      data = held_;
      length = held_length_;
      held_ = nullptr;
      next_offset_ += held_length_;
      return true;
    }
    const std::uint64_t left = next_offset_ < length_ ? length_ - next_offset_ : 0;
    const std::size_t want = left < TRIAL_PIECE ? static_cast<std::size_t>(left) : TRIAL_PIECE;
    const std::int64_t got = want == 0 ? 0 : image_.read_at(next_offset_, piece_, want);
    if (got < 0) {
      return false;
    }
    if (static_cast<std::size_t>(got) < want) {
      ended_early_ = true;
      errno = 0;
      return false;
    }
    data = piece_;
    length = want;
    next_offset_ += want;
    return true;
  }

 private:
  ImageReader& image_;
  std::uint64_t length_;
  unsigned char* piece_;
  const unsigned char* held_ = nullptr;
  std::size_t held_length_ = 0;
  std::uint64_t next_offset_ = 0;
  bool ended_early_ = false;
};

// The first byte at or after @p from, before @p end, that can begin a
// signature, from the two memchr hits kept for the window (@p next_game,
// @p next_zlib), each sought again only once passed.
const unsigned char* next_signature_byte(const unsigned char* from, const unsigned char* end,
                                         const unsigned char*& next_game,
                                         const unsigned char*& next_zlib) {
  if (next_game < from) {
    const void* hit = std::memchr(from, GAME_HEADER_BYTE, static_cast<std::size_t>(end - from));
    next_game = hit != nullptr ? static_cast<const unsigned char*>(hit) : end;
  }
  if (next_zlib < from) {
    const void* hit = std::memchr(from, ZLIB_CMF, static_cast<std::size_t>(end - from));
    next_zlib = hit != nullptr ? static_cast<const unsigned char*>(hit) : end;
  }
  return next_game < next_zlib ? next_game : next_zlib;
}

}  // namespace

std::int64_t FileImageReader::read_at(std::uint64_t offset, unsigned char* buffer,
                                      std::size_t length) {
  return ::read_at(file_, offset, buffer, length);
}

ScanOutcome scan_image(ImageReader& image, std::uint64_t length, const ScanSettings& settings,
                       const FoundCallback& found) {
  ScanOutcome outcome;
  std::unique_ptr<unsigned char[]> window(new (std::nothrow) unsigned char[WINDOW_SIZE]);
  std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[TRIAL_PIECE]);
  StreamProbe probe;
  if (!window || !piece) {
    outcome.status = SCAN_NO_MEMORY;
    return outcome;
  }
  TrialReader trial_reader(image, length, piece.get());

  std::uint64_t base = 0;  // the window's offset in the image
  std::size_t filled = 0;  // bytes in the window
  std::uint64_t next = 0;  // the first offset not yet judged
  const unsigned char* next_game = nullptr;
  const unsigned char* next_zlib = nullptr;
  while (next < length) {
    const bool window_at_end = base + filled == length;
    if (next < base || next > base + filled ||
        (!window_at_end && base + filled - next < CANDIDATE_HEADER_ROOM)) {
      const std::uint64_t left = length - next;
      const std::size_t want = left < WINDOW_SIZE ? static_cast<std::size_t>(left) : WINDOW_SIZE;
      const std::int64_t got = image.read_at(next, window.get(), want);
      if (got < 0 || static_cast<std::size_t>(got) < want) {
        outcome.status = SCAN_READ_FAILED;
        outcome.error_number = got < 0 ? errno : 0;
        return outcome;
      }
      base = next;
      filled = want;
      next_game = nullptr;
      next_zlib = nullptr;
      continue;
    }
    const unsigned char* const start = window.get();
    const unsigned char* const end = start + filled;
    // A candidate is judged here only with its header bytes in the window;
    // nearer the window's end it waits for the next window.
    const unsigned char* const search_end = window_at_end ? end : end - CANDIDATE_HEADER_ROOM + 1;
    const unsigned char* const from = start + (next - base);
    const unsigned char* const hit = next_signature_byte(from, search_end, next_game, next_zlib);
    if (hit == search_end) {
      next = base + static_cast<std::uint64_t>(search_end - start);
      if (window_at_end) {
        break;
      }
      continue;
    }
    const std::uint64_t offset = base + static_cast<std::uint64_t>(hit - start);
    const std::size_t available = static_cast<std::size_t>(end - hit);
    Candidate candidate;
    if (!header_check(hit, available, length - offset, settings, candidate)) {
      next = offset + 1;
      continue;
    }
    trial_reader.start(hit + candidate.trial_start, available - candidate.trial_start,
                       offset + candidate.trial_start);
    const ProbeResult trial = probe.probe(candidate.framing, trial_reader, most_decoded(candidate));
    if (trial.verdict == PROBE_NO_MEMORY) {
      outcome.status = SCAN_NO_MEMORY;
      return outcome;
    }
    if (trial.verdict == PROBE_READ_FAILED) {
      outcome.status = SCAN_READ_FAILED;
      outcome.error_number = trial_reader.ended_early() ? 0 : trial.error_number;
      return outcome;
    }
    FoundContainer container;
    if (!trial_takes(candidate, trial, offset, settings, container)) {
      next = offset + 1;
      continue;
    }
    ++outcome.found;
    if (!found(container)) {
      outcome.status = SCAN_STOPPED;
      return outcome;
    }
    next = offset + container.slot;
  }
  return outcome;
}

std::int64_t TrackedImageReader::read_at(std::uint64_t offset, unsigned char* buffer,
                                         std::size_t length) {
  const std::int64_t got = FileImageReader::read_at(offset, buffer, length);
  if (got > 0 && offset + static_cast<std::uint64_t>(got) > furthest_) {
    furthest_ = offset + static_cast<std::uint64_t>(got);
    progress_read(furthest_);
  }
  return got;
}
