#include "image/image_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "codec/deflate_walk.h"  // DeflateWalker, WalkSource, WalkResult
#include "codec/stream_probe.h"  // StreamProbe, ProbeReader
#include "convert/progress.h"
#include "fs/positional_read.h"

namespace {

// The piece of the image searched at a time, and the piece a trial reads
// beyond it: a few MiB in all, whatever the image.
constexpr std::size_t WINDOW_SIZE = 1024 * 1024;
constexpr std::size_t TRIAL_PIECE = 256 * 1024;
// The walks' page cache: 1 MiB, in pages small enough that the headers of
// stored blocks 64 KiB apart, which a chain of them has, fill few bytes.
constexpr std::size_t WALK_PAGE = 1024;
constexpr std::size_t WALK_PAGES = 1024;
// A candidate's structure is walked first for this many bytes of coded
// data: junk fails well within it. One that goes on is decoded, within a
// budget that a real stream stays under, and walked whole past it.
constexpr std::uint64_t FIRST_WALK_BUDGET = 256;
constexpr ProbeBudget DECODE_BUDGET{256 * 1024, 16};
// Block starts within the first walk's budget that mark a stream no
// encoder made: an encoder's Huffman-coded blocks hold thousands of symbols.
constexpr std::uint64_t MANY_BLOCKS = 4;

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

// The walks' bytes: the scan's window where it holds them, else pages of
// the image read where they lie and kept in a small cache, so that walks
// that pass the same stored blocks' headers far ahead read them once.
class WalkPages : public WalkSource {
 public:
  WalkPages(ImageReader& image, std::uint64_t length, unsigned char* pages)
      : image_(image), length_(length), pages_(pages) {}

  void window(const unsigned char* data, std::uint64_t base, std::size_t filled) {
    window_ = data;
    base_ = base;
    filled_ = filled;
  }

  bool bytes_at(std::uint64_t offset, const unsigned char*& data, std::size_t& length) override {
    if (offset >= base_ && offset - base_ < filled_) {
      data = window_ + (offset - base_);
      length = static_cast<std::size_t>(filled_ - (offset - base_));
      return true;
    }
    if (offset >= length_) {
      length = 0;
      return true;
    }
    const std::uint64_t page = offset / WALK_PAGE;
    const std::uint64_t page_start = page * WALK_PAGE;
    const std::size_t page_length =
        static_cast<std::size_t>(std::min<std::uint64_t>(WALK_PAGE, length_ - page_start));
    // Hashed, as pages a fixed stride apart would share a slot by their number.
    const std::size_t slot =
        static_cast<std::size_t>((page * 0x9E3779B97F4A7C15ull) >> 54) & (WALK_PAGES - 1);
    unsigned char* held = pages_ + slot * WALK_PAGE;
    if (tags_[slot] != page + 1) {
      tags_[slot] = 0;
      const std::int64_t got = image_.read_at(page_start, held, page_length);
      if (got < 0) {
        return false;
      }
      if (static_cast<std::size_t>(got) < page_length) {
        errno = 0;  // the image ended early
        return false;
      }
      tags_[slot] = page + 1;
    }
    const std::size_t within = static_cast<std::size_t>(offset - page_start);
    data = held + within;
    length = page_length - within;
    return true;
  }

 private:
  ImageReader& image_;
  std::uint64_t length_;
  unsigned char* pages_;                 ///< WALK_PAGES pages of WALK_PAGE bytes
  std::uint64_t tags_[WALK_PAGES] = {};  ///< each slot's page number plus 1; 0: empty
  const unsigned char* window_ = nullptr;
  std::uint64_t base_ = 0;
  std::size_t filled_ = 0;
};

// What a trial came to.
struct TrialVerdict {
  ScanStatus status = SCAN_DONE;  ///< SCAN_DONE: judged; else why the scan ends
  int error_number = 0;
  bool taken = false;
};

// The trials of candidates: first a walk of their structure, which turns
// away nearly all that fail at the cost of what it reads; only a stream the
// walk calls whole, or one that runs on like a real one, is decoded.
class Trials {
 public:
  Trials(ImageReader& image, std::uint64_t length, unsigned char* piece, WalkPages& pages)
      : length_(length), reader_(image, length, piece), pages_(pages) {}

  std::uint64_t work() const { return walker_.work() + decoded_; }

  /// Judges @p candidate at @p offset, whose bytes from there (@p available
  /// of them) are at @p at; fills @p found when it is taken.
  TrialVerdict judge(const Candidate& candidate, std::uint64_t offset, const unsigned char* at,
                     std::size_t available, const ScanSettings& settings, FoundContainer& found) {
    const std::uint64_t deflate = offset + candidate.deflate_start;
    const WalkResult first = walker_.walk(pages_, deflate, length_, FIRST_WALK_BUDGET);
    if (first.verdict != WALK_UNFINISHED) {
      return after_walk(first, candidate, offset, at, available, settings, found);
    }
    if (first.blocks >= MANY_BLOCKS) {
      // Blocks this short are no encoder's: crafted or junk, and walked.
      const WalkResult whole = walker_.walk(pages_, deflate, length_);
      return after_walk(whole, candidate, offset, at, available, settings, found);
    }
    // A long stream: most likely a real one, which the decoder runs through
    // faster than a walk. A decode that expands far more than it reads is
    // left for the walk to judge.
    const ProbeResult trial = decode(candidate, offset, at, available, &DECODE_BUDGET);
    if (trial.verdict == PROBE_OVER_BUDGET) {
      const WalkResult whole = walker_.walk(pages_, deflate, length_);
      return after_walk(whole, candidate, offset, at, available, settings, found);
    }
    if (trial.verdict == PROBE_BROKEN && trial.taken > FIRST_WALK_BUDGET * 4) {
      // Walked now, the blocks it passed turn away the candidates after it
      // that reach them; what the walk finds changes nothing here.
      walker_.walk(pages_, deflate, length_);
    }
    return after_decode(trial, candidate, offset, settings, found);
  }

 private:
  // The verdict of a candidate whose structure @p walk followed.
  TrialVerdict after_walk(const WalkResult& walk, const Candidate& candidate, std::uint64_t offset,
                          const unsigned char* at, std::size_t available,
                          const ScanSettings& settings, FoundContainer& found) {
    TrialVerdict verdict;
    switch (walk.verdict) {
      case WALK_READ_FAILED:
        verdict.status = SCAN_READ_FAILED;
        verdict.error_number = walk.error_number;
        return verdict;
      case WALK_NO_MEMORY:
        verdict.status = SCAN_NO_MEMORY;
        return verdict;
      case WALK_BROKEN:
      case WALK_UNFINISHED:
        return verdict;
      case WALK_WHOLE:
        break;
    }
    // What the decoder would find if it took the stream: the rule's own
    // conditions on it are judged before any decode.
    ProbeResult walked;
    walked.verdict = PROBE_WHOLE;
    walked.decoded = walk.decoded;
    walked.stream_length = walk.end - (offset + candidate.trial_start);
    if (candidate.framing == FRAMING_ZLIB) {
      walked.stream_length += CHECK_VALUE_LENGTH;
      if (walk.end + CHECK_VALUE_LENGTH > length_) {
        return verdict;
      }
    }
    if (!trial_takes(candidate, walked, offset, settings, found)) {
      return verdict;
    }
    return after_decode(decode(candidate, offset, at, available, nullptr), candidate, offset,
                        settings, found);
  }

  TrialVerdict after_decode(const ProbeResult& trial, const Candidate& candidate,
                            std::uint64_t offset, const ScanSettings& settings,
                            FoundContainer& found) {
    TrialVerdict verdict;
    if (trial.verdict == PROBE_NO_MEMORY) {
      verdict.status = SCAN_NO_MEMORY;
    } else if (trial.verdict == PROBE_READ_FAILED) {
      verdict.status = SCAN_READ_FAILED;
      verdict.error_number = reader_.ended_early() ? 0 : trial.error_number;
    } else {
      verdict.taken = trial_takes(candidate, trial, offset, settings, found);
    }
    return verdict;
  }

  ProbeResult decode(const Candidate& candidate, std::uint64_t offset, const unsigned char* at,
                     std::size_t available, const ProbeBudget* budget) {
    reader_.start(at + candidate.trial_start, available - candidate.trial_start,
                  offset + candidate.trial_start);
    const ProbeResult trial =
        budget != nullptr
            ? probe_.probe(candidate.framing, reader_, most_decoded(candidate), *budget)
            : probe_.probe(candidate.framing, reader_, most_decoded(candidate));
    decoded_ += trial.decoded + trial.taken;
    return trial;
  }

  std::uint64_t length_;
  TrialReader reader_;
  WalkPages& pages_;
  StreamProbe probe_;
  DeflateWalker walker_;
  std::uint64_t decoded_ = 0;  ///< bytes the decodes produced and took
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

// Where the scan stands in taking strong evidence first.
struct StrongFirst {
  enum Mode {
    ALL,         ///< every candidate is judged
    WEAK_WAITS,  ///< a weak container waits; only strong candidates inside its slot are judged
    IN_GAP,      ///< a strong container is held; only weak candidates before it are judged
  };
  Mode mode = ALL;
  FoundContainer weak;    ///< WEAK_WAITS: the waiting one
  FoundContainer strong;  ///< IN_GAP: the held one
};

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
  std::unique_ptr<unsigned char[]> pages(new (std::nothrow) unsigned char[WALK_PAGE * WALK_PAGES]);
  if (!window || !piece || !pages) {
    outcome.status = SCAN_NO_MEMORY;
    return outcome;
  }
  WalkPages walk_pages(image, length, pages.get());
  std::unique_ptr<Trials> trials(new (std::nothrow) Trials(image, length, piece.get(), walk_pages));
  if (!trials) {
    outcome.status = SCAN_NO_MEMORY;
    return outcome;
  }

  std::uint64_t base = 0;  // the window's offset in the image
  std::size_t filled = 0;  // bytes in the window
  std::uint64_t next = 0;  // the first offset not yet judged
  const unsigned char* next_game = nullptr;
  const unsigned char* next_zlib = nullptr;
  // Strong candidates are taken first; a weak one waits, judged whole,
  // until the search for strong ones has passed its slot. When a strong one
  // is taken inside it instead, the weak ones in the gap before the strong
  // one are judged, the strong one held until the gap is done.
  StrongFirst order;
  std::uint64_t limit = length;  // the search stops here for the order's next step
  auto hand_over = [&](const FoundContainer& container) {
    ++outcome.found;
    return found(container);
  };
  for (;;) {
    if (next >= limit) {
      if (order.mode == StrongFirst::ALL) {
        break;
      }
      // The search passed a waiting weak container's slot (it is taken),
      // or the gap before a held strong one ended (the strong one is).
      const FoundContainer& done =
          order.mode == StrongFirst::WEAK_WAITS ? order.weak : order.strong;
      if (!hand_over(done)) {
        outcome.status = SCAN_STOPPED;
        return outcome;
      }
      next = done.offset + done.slot;
      order.mode = StrongFirst::ALL;
      limit = length;
      continue;
    }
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
      walk_pages.window(window.get(), base, filled);
      next_game = nullptr;
      next_zlib = nullptr;
      continue;
    }
    const unsigned char* const start = window.get();
    const unsigned char* const end = start + filled;
    // A candidate is judged here only with its header bytes in the window;
    // nearer the window's end it waits for the next window.
    const unsigned char* search_end = window_at_end ? end : end - CANDIDATE_HEADER_ROOM + 1;
    if (limit - base < static_cast<std::uint64_t>(search_end - start)) {
      search_end = start + (limit - base);
    }
    const unsigned char* const from = start + (next - base);
    const unsigned char* const hit = next_signature_byte(from, search_end, next_game, next_zlib);
    if (hit == search_end) {
      next = base + static_cast<std::uint64_t>(search_end - start);
      continue;
    }
    const std::uint64_t offset = base + static_cast<std::uint64_t>(hit - start);
    const std::size_t available = static_cast<std::size_t>(end - hit);
    next = offset + 1;  // unless a container is taken here
    Candidate candidate;
    if (!header_check(hit, available, length - offset, settings, candidate)) {
      continue;
    }
    const bool weak = weak_evidence(candidate);
    if ((order.mode == StrongFirst::WEAK_WAITS && weak) ||
        (order.mode == StrongFirst::IN_GAP && !weak)) {
      continue;  // judged in its own turn, or already
    }
    FoundContainer container;
    const TrialVerdict verdict =
        trials->judge(candidate, offset, hit, available, settings, container);
    outcome.trial_work = trials->work();
    if (verdict.status != SCAN_DONE) {
      outcome.status = verdict.status;
      outcome.error_number = verdict.error_number;
      return outcome;
    }
    if (!verdict.taken) {
      continue;
    }
    switch (order.mode) {
      case StrongFirst::ALL:
        if (weak) {
          order.mode = StrongFirst::WEAK_WAITS;
          order.weak = container;
          limit = offset + container.slot;
          continue;
        }
        break;
      case StrongFirst::WEAK_WAITS:
        // A strong container inside the waiting weak one's slot: the weak
        // one is passed by a byte, and the gap before the strong one is
        // searched again for weak ones alone.
        order.mode = StrongFirst::IN_GAP;
        order.strong = container;
        limit = offset;
        next = order.weak.offset + 1;
        next_game = nullptr;
        next_zlib = nullptr;
        continue;
      case StrongFirst::IN_GAP:
        if (offset + container.slot > limit) {
          continue;  // it would overlap the strong one
        }
        break;
    }
    if (!hand_over(container)) {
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
