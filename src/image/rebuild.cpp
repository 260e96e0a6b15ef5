#include "image/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "codec/stream_probe.h"  // StreamProbe, BufferReader, block_type_of
#include "convert/conversion.h"  // write_whole_file
#include "convert/image_packing.h"
#include "convert/progress.h"
#include "format/offset_text.h"
#include "fs/files.h"
#include "fs/folders.h"
#include "fs/positional_read.h"
#include "fs/range_copy.h"
#include "image/container_rule.h"
#include "image/file_checks.h"
#include "image/image_index.h"
#include "image/image_scan.h"
#include "image/pending_index.h"
#include "pack/buffer_packers.h"  // PackMethod, put_empty_stored_blocks, pack_method_name
#include "pack/pack_policy.h"     // choose_packing
#include "process/interrupts.h"
#include "process/jobs.h"

namespace {

RebuildResult failure(RebuildFailure what, const std::string& path, int error_number = 0,
                      const std::string& why = "") {
  RebuildResult result;
  result.failure = what;
  result.path = path;
  result.error_number = error_number;
  result.why = why;
  return result;
}

// Whether the scan's rule takes @p bytes at @p offset as a container of
// exactly its own length that decodes to @p unpacked bytes: a packer may
// make a 1172 whose first block is fixed or stored and short, which a scan
// of the new image would pass over. @p no_memory is set when the trial
// could not be made.
bool rule_takes(const std::vector<unsigned char>& bytes, std::uint64_t offset,
                std::uint64_t unpacked, const ScanSettings& settings, StreamProbe& probe,
                bool& no_memory) {
  Candidate candidate;
  if (!header_check(bytes.data(), bytes.size(), bytes.size(), settings, candidate)) {
    return false;
  }
  BufferReader reader(bytes.data() + candidate.trial_start, bytes.size() - candidate.trial_start);
  const ProbeResult trial = probe.probe(candidate.framing, reader, most_decoded(candidate));
  no_memory = no_memory || trial.verdict == PROBE_NO_MEMORY;
  FoundContainer found;
  return trial_takes(candidate, trial, offset, settings, found) && found.slot == bytes.size() &&
         found.unpacked == unpacked;
}

// Empty stored blocks that @p bytes, a packing for a container of @p kind,
// needs ahead of its first block for the rule to take it: a format judged
// by its first block alone (a 1172) whose first block is fixed or stored
// must hold @p min_packed bytes of DEFLATE data (what is short of it, in
// blocks of 5 bytes, rounded up); 0 for any other.
std::uint64_t empty_blocks_wanted(const std::vector<unsigned char>& bytes, InputKind kind,
                                  std::uint64_t min_packed) {
  const FormatDescription& format = describe(kind);
  const std::size_t start = format.deflate_start();
  if (format.evidence != EVIDENCE_FIRST_BLOCK || bytes.size() <= start ||
      block_type_of(bytes[start]) == BLOCK_DYNAMIC) {
    return 0;
  }
  const std::uint64_t deflate = bytes.size() - start;
  if (deflate >= min_packed) {
    return 0;
  }
  const std::uint64_t short_by = min_packed - deflate;
  return short_by / EMPTY_STORED_BLOCK_LENGTH + (short_by % EMPTY_STORED_BLOCK_LENGTH != 0);
}

// ---- What the index says against what the image holds ----------------------

// Reads the @p length bytes at @p offset of @p file into @p bytes. False
// with @p error_number set when memory or the read fails (EIO for a file
// that ends before them).
bool read_range(std::FILE* file, std::uint64_t offset, std::uint64_t length,
                std::vector<unsigned char>& bytes, int& error_number) {
  try {
    bytes.resize(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    error_number = ENOMEM;
    return false;
  }
  const std::int64_t got = read_at(file, offset, bytes.data(), bytes.size());
  if (got != static_cast<std::int64_t>(bytes.size())) {
    error_number = got < 0 && errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

// Why @p image does not hold the container @p entry lists at its offset, ""
// when it does: the rule takes a container of its format there that ends
// within its slot, the rest of the slot is zero (as a rebuild leaves it),
// and it decodes to the file's length and CRC-32. Only such a range may be
// written over: an index from elsewhere could otherwise point the rebuild
// at any bytes of any file whose size and CRC-32 it knows.
std::string listed_difference(std::FILE* image, std::uint64_t image_size,
                              const IndexedContainer& entry, const ScanSettings& settings,
                              StreamProbe& probe, int& error_number) {
  const std::string none = std::string("the image holds no ") + describe(entry.kind).name +
                           " within the slot of " + std::to_string(entry.slot) + " bytes at " +
                           offset_text(entry.offset);
  std::vector<unsigned char> bytes;
  if (!read_range(image, entry.offset, entry.slot, bytes, error_number)) {
    return "";
  }
  Candidate candidate;
  if (!header_check(bytes.data(), bytes.size(), image_size - entry.offset, settings, candidate) ||
      candidate.kind != entry.kind) {
    return none;
  }
  BufferReader reader(bytes.data() + candidate.trial_start, bytes.size() - candidate.trial_start);
  const ProbeResult trial = probe.probe(candidate.framing, reader, most_decoded(candidate));
  if (trial.verdict == PROBE_NO_MEMORY) {
    error_number = ENOMEM;
    return "";
  }
  FoundContainer found;
  if (!trial_takes(candidate, trial, entry.offset, settings, found) || found.slot > entry.slot ||
      std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(found.slot), bytes.end(),
                  [](unsigned char byte) { return byte != 0; })) {
    return none;
  }
  std::uint64_t decoded = 0;
  std::uint32_t crc = 0;
  if (!decoded_crc32(bytes.data(), static_cast<std::size_t>(found.slot), entry.kind, decoded,
                     crc) ||
      decoded != entry.unpacked || crc != entry.crc32) {
    return std::string("the ") + describe(entry.kind).name + " at " + offset_text(entry.offset) +
           " does not decode to the file the index lists";
  }
  return "";
}

// ---- One changed container: packed into a buffer of its own --------------------

// A changed container to pack: independent of every other, so that the
// pieces can be packed in any order, or at once.
struct PackWork {
  std::string path;   // its file
  std::string shown;  // its file as messages name it
  IndexedContainer entry;
  ScanSettings settings;
};

// What packing one container gave.
struct PackedPiece {
  bool packed = false;
  ContainerFailure failure;  // when not packed
  std::vector<unsigned char> bytes;
  PackMethod method = PACK_METHOD_ZLIB_9;
  std::uint64_t unpacked = 0;
  std::uint32_t crc = 0;
};

PackedPiece piece_failure(const PackWork& work, ContainerProblem problem, int error_number = 0) {
  PackedPiece piece;
  piece.failure.path = work.shown;
  piece.failure.problem = problem;
  piece.failure.error_number = error_number;
  piece.failure.offset = work.entry.offset;
  piece.failure.slot = work.entry.slot;
  piece.failure.kind = work.entry.kind;
  return piece;
}

bool read_whole(const std::string& path, std::vector<unsigned char>& data) {
  // Only a plain file, opened without waiting: the name was looked at
  // before, but something else may stand there by now.
  const OwnedFile file = open_plain_file(path);
  if (!file) {
    return false;
  }
  unsigned char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    data.insert(data.end(), buffer, buffer + got);
    if (got < sizeof buffer) {
      return !std::ferror(file.get());
    }
  }
}

// Judges the packings of one file for its slot, as the packer policy hands
// them over, and keeps what they came to for the refusal when none is taken.
class SlotTaker {
 public:
  SlotTaker(const PackWork& work, std::uint64_t unpacked) : work_(work), unpacked_(unpacked) {}

  // Whether the rule takes @p bytes in the slot; a short 1172 gets the
  // empty blocks ahead that it lacks first, where the slot holds them.
  bool takes(std::vector<unsigned char>& bytes) {
    const std::uint64_t slot = work_.entry.slot;
    const std::uint64_t blocks =
        empty_blocks_wanted(bytes, work_.entry.kind, work_.settings.min_packed);
    const std::uint64_t size = blocks > slot ? UINT64_MAX  // never fits, nor overflows
                                             : bytes.size() + blocks * EMPTY_STORED_BLOCK_LENGTH;
    if (size > slot) {
      needed_ = std::min(needed_, size);
      const std::uint64_t deflate = bytes.size() - describe(work_.entry.kind).deflate_start();
      if (blocks > 0 && bytes.size() <= slot && (short_deflate_ == 0 || deflate < short_deflate_)) {
        short_deflate_ = deflate;
      }
      return false;
    }
    if (blocks > 0) {
      try {
        put_empty_stored_blocks(bytes, describe(work_.entry.kind).deflate_start(),
                                static_cast<std::size_t>(blocks));
      } catch (const std::bad_alloc&) {
        no_memory_ = true;
        return false;
      }
    }
    if (rule_takes(bytes, work_.entry.offset, unpacked_, work_.settings, probe_, no_memory_)) {
      return true;
    }
    refused_in_slot_ = true;
    return false;
  }

  // Why none was taken (a packing taken is kept though another packer had
  // no memory), @p packer_no_memory when a packer had none: memory first,
  // as the packing it lacked might have fitted; then a short 1172 that
  // fitted but for its blocks ahead; then the size.
  PackedPiece refusal(bool packer_no_memory) const {
    if (packer_no_memory || no_memory_) {
      return piece_failure(work_, ContainerProblem::NoMemory);
    }
    if (short_deflate_ != 0) {
      PackedPiece failed = piece_failure(work_, ContainerProblem::UnderMinPacked);
      failed.failure.deflate = short_deflate_;
      failed.failure.min_packed = work_.settings.min_packed;
      return failed;
    }
    if (refused_in_slot_ || needed_ == UINT64_MAX) {
      return piece_failure(work_, ContainerProblem::NotTaken);
    }
    PackedPiece failed = piece_failure(work_, ContainerProblem::DoesNotFit);
    failed.failure.needed = needed_;
    return failed;
  }

 private:
  const PackWork& work_;
  std::uint64_t unpacked_;
  StreamProbe probe_;
  std::uint64_t needed_ = UINT64_MAX;  // the least size of one too large, blocks ahead counted
  std::uint64_t short_deflate_ = 0;    // the DEFLATE data of a short one that fitted without them
  bool refused_in_slot_ = false;       // one fitted, and the rule would not take it
  bool no_memory_ = false;             // for the blocks ahead, or a trial
};

// Packs the file of @p work by the packer policy for a slot: zlib's level 9
// where the rule takes its packing in the slot, else the smallest packing
// of the others that it takes. A 1172 packing whose first block is fixed
// or stored and shorter than min_packed, which the scan of the new image
// would pass over, gets empty stored blocks ahead of it until it is long
// enough, where the slot holds them.
PackedPiece pack_piece(const PackWork& work) {
  std::vector<unsigned char> data;
  try {
    if (!read_whole(work.path, data)) {
      return piece_failure(work, ContainerProblem::CannotRead, errno != 0 ? errno : EIO);
    }
  } catch (const std::bad_alloc&) {
    return piece_failure(work, ContainerProblem::NoMemory);
  }
  if (data.empty()) {
    return piece_failure(work, ContainerProblem::Empty);
  }
  if (!describe(work.entry.kind).length_fits(data.size())) {
    return piece_failure(work, ContainerProblem::TooLongForLengthField);
  }
  SlotTaker taker(work, data.size());
  // The packers tell nothing until each is done: the line shows the file.
  const ProgressWait packing(work.entry.file.c_str());
  PackingChoice choice =
      choose_packing(data.data(), data.size(), work.entry.kind, PACK_AIM_LEVEL_9_FIRST,
                     [&](PackedContainer& container) { return taker.takes(container.bytes); });
  if (!choice.kept.packed) {
    return taker.refusal(choice.no_memory);
  }
  PackedPiece best;
  best.packed = true;
  best.method = choice.kept.method;
  best.bytes.swap(choice.kept.bytes);
  best.unpacked = data.size();
  best.crc = crc32_of(0, data.data(), data.size());
  return best;
}

// ---- The image's name, and what may be read -----------------------------------

// A changed container that was placed, kept for the check of the new image.
struct Placed {
  std::uint64_t offset;
  std::uint64_t packed;
  std::uint64_t unpacked;
  std::uint32_t crc;
};

// A container as the scan found it, for a message: "a 1172 of 300 bytes
// (decoding to 472) at 0x00000400".
std::string found_text(const FoundContainer& found) {
  return std::string("a ") + describe(found.kind).name + " of " + std::to_string(found.slot) +
         " bytes (decoding to " + std::to_string(found.unpacked) + ") at " +
         offset_text(found.offset);
}

// Why the new image in @p file does not hold exactly the containers of
// @p index; "" when it does. Each reason names the container and what the
// scan found in its place.
std::string scan_difference(std::FILE* file, const ImageIndex& index,
                            const std::vector<Placed>& placed, int& error_number) {
  ScanSettings settings;
  settings.min_packed = index.min_packed;
  TrackedImageReader reader(file);
  std::size_t next = 0;         // the index's next container
  std::size_t next_placed = 0;  // the next changed one
  std::string why;
  const ScanOutcome outcome =
      scan_image(reader, index.image_size, settings, [&](const FoundContainer& found) {
        if (next == index.containers.size() || index.containers[next].offset > found.offset) {
          why = "the scan finds " + found_text(found) + ", which the index does not list";
          return false;
        }
        const IndexedContainer& entry = index.containers[next];
        if (entry.offset < found.offset) {
          why = std::string("no ") + describe(entry.kind).name + " at " +
                offset_text(entry.offset) + ": the scan's next container is " + found_text(found);
          return false;
        }
        if (entry.kind != found.kind) {
          why = std::string("the index lists a ") + describe(entry.kind).name + " at " +
                offset_text(entry.offset) + ", and the scan finds " + found_text(found);
          return false;
        }
        // A container kept as it stands may be shorter than its slot: an
        // earlier rebuild left the rest of the room zero.
        bool fits = found.slot <= entry.slot && found.unpacked == entry.unpacked;
        if (next_placed < placed.size() && placed[next_placed].offset == entry.offset) {
          fits = found.slot == placed[next_placed].packed &&
                 found.unpacked == placed[next_placed].unpacked;
          ++next_placed;
        }
        if (!fits) {
          why = std::string("the scan finds ") + found_text(found) + ", not the " +
                describe(entry.kind).name + " placed there";
          return false;
        }
        ++next;
        return true;
      });
  if (outcome.status == SCAN_READ_FAILED || outcome.status == SCAN_NO_MEMORY) {
    error_number = outcome.status == SCAN_NO_MEMORY ? ENOMEM : outcome.error_number;
    return "it cannot be read back";
  }
  if (!why.empty()) {
    return why;
  }
  if (next < index.containers.size()) {
    return std::string("no ") + describe(index.containers[next].kind).name + " at " +
           offset_text(index.containers[next].offset) + ": the scan finds none from there on";
  }
  // Each changed container decodes to exactly its file.
  for (const Placed& piece : placed) {
    std::vector<unsigned char> bytes;
    if (!read_range(file, piece.offset, piece.packed, bytes, error_number)) {
      return "it cannot be read back";
    }
    std::uint64_t decoded = 0;
    std::uint32_t crc = 0;
    const auto kind =
        std::find_if(index.containers.begin(), index.containers.end(),
                     [&](const IndexedContainer& c) { return c.offset == piece.offset; })
            ->kind;
    if (!decoded_crc32(bytes.data(), bytes.size(), kind, decoded, crc) ||
        decoded != piece.unpacked || crc != piece.crc) {
      return std::string("the ") + describe(kind).name + " placed at " + offset_text(piece.offset) +
             " does not decode to its file";
    }
  }
  return "";
}

// What tells a name apart from every other name of the same file: the
// folder it lies in, by identity, and its last part. A hard link of the
// image has the image's identity, but not its name.
std::string entry_key(const std::string& path) {
  const std::string folder = directory_of(path);
  const FileIdentity parent = identity_of_path(folder.empty() ? "." : folder);
  return std::to_string(parent.volume) + ":" + std::to_string(parent.index) + " " +
         path.substr(folder.size());
}

// The folder's name as given, without what names nothing more ("DIR/" and
// "DIR/." are DIR), and the prefix of its parent, where the image lies:
// "." and a name that ends in ".." have no last part to cut away.
void folder_and_parent(const std::string& given, std::string& folder, std::string& parent) {
  folder = trimmed(given);
  while (folder.size() > 2 && folder.compare(folder.size() - 2, 2, "/.") == 0) {
    folder = trimmed(folder.substr(0, folder.size() - 2));
  }
  const std::size_t last = folder.find_last_of('/');
  const std::string part = last == std::string::npos ? folder : folder.substr(last + 1);
  if (folder == ".") {
    parent = "../";
  } else if (part == "..") {
    parent = folder + "/../";
  } else {
    parent = parent_prefix(folder);
  }
}

// One rebuild, step by step: each step reads what the steps before it
// found, and returns false once it has set the run's failure.
class RebuildRun {
 public:
  RebuildRun(const RebuildRequest& request, const std::string& folder, const std::string& parent,
             FolderNotes& notes)
      : request_(request),
        folder_(folder),
        parent_(parent),
        index_path_(folder + "/" + INDEX_FILE_NAME),
        notes_(notes) {}

  RebuildResult run() {
    if (!read_index() || !open_image() || !choose_output()) {
      return result_;
    }
    sort_containers();
    note_unlisted();
    if (!check_against_image()) {
      return result_;
    }
    // Nothing changed: the image matched its index, so it is the image that
    // was extracted and scanned. Over itself nothing is to be written; a
    // copy elsewhere is the image as it is, without packing or a scan.
    unchanged_ = work_.empty() && result_.failures.empty();
    if (unchanged_ && over_image_) {
      return result_;
    }
    if (write_new_image() && check_new_image()) {
      place_image_and_index();
    }
    return result_;
  }

 private:
  bool fail(RebuildFailure what, const std::string& path, int error_number = 0,
            const std::string& why = "") {
    result_ = failure(what, path, error_number, why);
    return false;
  }
  bool fail_reading(int error_number, const std::string& path) {
    return fail(error_number == ENOMEM ? RebuildFailure::NoMemory : RebuildFailure::ReadFailed,
                path, error_number);
  }

  // The index: read from the folder, and nothing it names trusted before
  // it is judged.
  bool read_index() {
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    PathFacts index_at;
    if (!path_facts(index_path_, index_at)) {
      return fail(RebuildFailure::CannotExamine, index_path_, errno);
    }
    if (index_at.link()) {
      return fail(RebuildFailure::NotAnIndex, index_path_, 0, "it is a symbolic link");
    }
    PathFacts folder_at;
    if (index_at.kind == PathKind::Nothing && path_facts(folder_, folder_at) &&
        folder_at.kind == PathKind::Folder) {
      return fail(RebuildFailure::NoIndex, folder_);
    }
    if (index_at.kind != PathKind::Regular && index_at.kind != PathKind::Nothing) {
      return fail(RebuildFailure::NotAnIndex, index_path_, 0, "not a regular file");
    }
    std::string text;
    if (!read_small_file(index_path_, text)) {
      if (errno == EFBIG) {
        return fail(RebuildFailure::NotAnIndex, index_path_, 0, "far too long");
      }
      return fail(RebuildFailure::IndexUnreadable, index_path_, errno != 0 ? errno : EIO);
    }
    std::string why;
    if (!parse_index(text, index_, &why) || !(why = index_fault(index_)).empty()) {
      return fail(RebuildFailure::NotAnIndex, index_path_, 0, why);
    }
    if (!is_plain_relative_name(index_.image_name)) {
      return fail(RebuildFailure::NotPlainName, index_path_);
    }
    // A link in a folder part could lead the name anywhere; the image's own
    // name may be a link, which is read through.
    bool clean = false;
    const std::size_t last_part = index_.image_name.find_last_of('/');
    const std::string image_folders =
        last_part == std::string::npos ? "" : index_.image_name.substr(0, last_part);
    if (!image_folders.empty() && !passes_no_link(parent_, image_folders, clean)) {
      return fail(RebuildFailure::CannotExamine, parent_ + image_folders, errno);
    }
    if (!image_folders.empty() && !clean) {
      return fail(RebuildFailure::NotPlainName, index_path_);
    }
    settings_.min_packed = index_.min_packed;
    return true;
  }

  // The image: exactly what was extracted.
  bool open_image() {
    image_path_ = parent_ + index_.image_name;
    PathFacts image_at;
    if (!path_facts(image_path_, image_at)) {
      return fail(RebuildFailure::CannotExamine, image_path_, errno);
    }
    if (image_at.target_error != 0) {
      return fail(RebuildFailure::CannotExamine, image_path_, image_at.target_error);
    }
    image_is_link_ = image_at.link();
    if (image_at.target == PathKind::Nothing) {
      return fail(RebuildFailure::ImageMissing, index_path_, 0, index_.image_name);
    }
    if (image_at.target != PathKind::Regular) {
      return fail(RebuildFailure::NotAFile, image_path_);
    }
    image_ = open_input_file(image_path_);
    if (!image_) {
      return fail(RebuildFailure::CannotOpen, image_path_, errno);
    }
    image_identity_ = identity_of_stream(image_.get());
    image_size_ = image_identity_.measured_length < 0
                      ? 0
                      : static_cast<std::uint64_t>(image_identity_.measured_length);
    std::uint32_t image_crc = 0;
    if (!image_identity_.regular || image_size_ != index_.image_size) {
      return fail(RebuildFailure::Changed, index_.image_name);
    }
    progress_ = progress_line_here();
    progress_phase("checking the image", static_cast<std::int64_t>(image_size_));
    if (!crc_of(image_.get(), image_size_, image_crc, progress_read)) {
      return fail_reading(errno, image_path_);
    }
    if (image_crc != index_.image_crc32) {
      return fail(RebuildFailure::Changed, index_.image_name);
    }
    return true;
  }

  // The output: the image itself, or the file -o names. Only the image's
  // own name brings the index up to date: a hard link of it under -o gets
  // the new image, and the image keeps the one the index describes.
  bool choose_output() {
    over_image_ = request_.output.empty();
    output_path_ = over_image_ ? image_path_ : request_.output;
    names_image_ = over_image_ || entry_key(output_path_) == entry_key(image_path_);
    if (names_image_ && image_is_link_) {
      // The new image would take the link's name, and the file it leads to
      // would keep the old one.
      std::string target;
      if (!symbolic_link_target(image_path_, target)) {
        return fail(RebuildFailure::CannotExamine, image_path_, errno);
      }
      return fail(RebuildFailure::ImageIsLink, image_path_, 0, target);
    }
    // The names of the file replaced that keep the earlier one, but for the
    // backup the dialogue keeps of it.
    FileIdentity replaced = image_identity_;
    if (!over_image_) {
      const std::string output_folder = directory_of(output_path_);
      if (same_file(identity_of_path(output_folder.empty() ? "." : output_folder),
                    identity_of_path(folder_))) {
        return fail(RebuildFailure::OutputInFolder, output_path_);
      }
      FileIdentity output_identity;
      if (!examine_path(output_path_, output_identity)) {
        return fail(RebuildFailure::CannotExamine, output_path_, errno);
      }
      if (output_identity.known && !request_.force) {
        return fail(RebuildFailure::OutputExists, output_path_);
      }
      if (output_identity.known && !output_identity.regular) {
        return fail(RebuildFailure::NotAFile, output_path_);
      }
      over_image_ = same_file(output_identity, image_identity_);
      replaced = output_identity;
    }
    other_links_ = replaced.links > 1 ? replaced.links - 1 : 0;
    if (other_links_ == 1 && same_file(identity_of_path(output_path_ + "~"), replaced)) {
      other_links_ = 0;
    }
    result_.output = output_path_;
    return true;
  }

  // Each container: kept, or to be packed again; what cannot be read is a
  // failure, told with the others.
  void sort_containers() {
    progress_phase("reading the folder", -1);
    for (const IndexedContainer& entry : index_.containers) {
      progress_count(static_cast<std::uint64_t>(&entry - index_.containers.data()) + 1,
                     index_.containers.size(), "files");
      PackWork piece;
      piece.path = folder_ + "/" + entry.file;
      piece.shown = piece.path;
      piece.entry = entry;
      piece.settings = settings_;
      ContainerFailure failed;
      failed.path = piece.shown;
      failed.offset = entry.offset;
      failed.slot = entry.slot;
      switch (judge_file(piece, failed)) {
        case Judged::Failed:
          result_.failures.push_back(failed);
          break;
        case Judged::Missing:
          notes_.missing.push_back(piece.shown);  // its container stays as it was
          break;
        case Judged::Changed:
          work_.push_back(piece);
          break;
        case Judged::Unchanged:
          break;
      }
    }
  }

  // What a container's file is since the extraction.
  enum class Judged { Unchanged, Changed, Missing, Failed };

  // Judges the file of @p piece: Failed with @p failed set when it cannot
  // be read as a plain file.
  static Judged judge_file(const PackWork& piece, ContainerFailure& failed) {
    PathFacts file_at;
    if (!path_facts(piece.path, file_at)) {
      failed.problem = ContainerProblem::CannotRead;
      failed.error_number = errno;
      return Judged::Failed;
    }
    if (file_at.kind != PathKind::Regular && file_at.kind != PathKind::Nothing) {
      failed.problem = file_at.link() ? ContainerProblem::SymbolicLink : ContainerProblem::NotAFile;
      return Judged::Failed;
    }
    if (file_at.kind == PathKind::Nothing) {
      return Judged::Missing;
    }
    bool not_plain = false;
    const OwnedFile opened = open_plain_file(piece.path, &not_plain);
    if (!opened) {
      failed.problem = not_plain ? ContainerProblem::NotAFile : ContainerProblem::CannotRead;
      failed.error_number = not_plain ? 0 : errno;
      return Judged::Failed;
    }
    const FileIdentity identity = identity_of_stream(opened.get());
    const auto length =
        static_cast<std::uint64_t>(std::max<std::int64_t>(identity.measured_length, 0));
    std::uint32_t crc = 0;
    if (length != piece.entry.unpacked) {
      return Judged::Changed;
    }
    if (!crc_of(opened.get(), length, crc)) {
      failed.problem = errno == ENOMEM ? ContainerProblem::NoMemory : ContainerProblem::CannotRead;
      failed.error_number = errno != 0 ? errno : EIO;
      return Judged::Failed;
    }
    return crc == piece.entry.crc32 ? Judged::Unchanged : Judged::Changed;
  }

  // What the folder holds that no container lists is left out: said, so
  // that a file renamed before it was edited is not lost in silence.
  void note_unlisted() {
    std::vector<std::string> names;
    if (!folder_names(folder_, names)) {
      return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const bool listed =
          name == INDEX_FILE_NAME || name == PENDING_INDEX_FILE_NAME ||
          std::any_of(index_.containers.begin(), index_.containers.end(),
                      [&](const IndexedContainer& entry) { return entry.file == name; });
      if (!listed) {
        notes_.unlisted.push_back(folder_ + "/" + name);
      }
    }
  }

  // Each container to be replaced is checked where it lies before anything
  // is packed or written: one range that is not what the index says refuses
  // the whole rebuild. An index made under an earlier rule describes the
  // containers that rule took: where the rule now takes others, the
  // folder's files are not the image's containers.
  bool check_against_image() {
    if (!result_.failures.empty()) {
      return true;  // told together once every file is packed
    }
    StreamProbe probe;
    for (const PackWork& piece : work_) {
      int read_error = 0;
      const std::string why =
          listed_difference(image_.get(), image_size_, piece.entry, settings_, probe, read_error);
      if (read_error != 0) {
        return fail_reading(read_error, image_path_);
      }
      if (!why.empty()) {
        return fail(RebuildFailure::NotThisImage, index_path_, 0, why);
      }
    }
    if (index_.scan_rule < CURRENT_SCAN_RULE) {
      int read_error = 0;
      const std::string differs = scan_difference(image_.get(), index_, {}, read_error);
      if (read_error != 0) {
        return fail_reading(read_error, image_path_);
      }
      if (!differs.empty()) {
        return fail(RebuildFailure::EarlierRule, index_path_);
      }
      index_.scan_rule = CURRENT_SCAN_RULE;
    }
    return true;
  }

  // Copies the image's bytes from where the output stands up to @p end, in
  // steps, so that the progress line moves through a long copy.
  void copy_to(std::uint64_t end) {
    constexpr std::uint64_t STEP = std::uint64_t{64} << 20;
    for (std::uint64_t from = position_; writing_ && from < end; from += STEP) {
      const std::uint64_t some = std::min(STEP, end - from);
      if (!copy_range(image_.get(), from, output_.stream(), some)) {
        write_error_ = errno != 0 ? errno : EIO;
        writing_ = false;
      } else if (progress_ != nullptr) {
        progress_->add(some);
      }
    }
    position_ = end;
  }

  // Places one packed piece at its offset, after the bytes before it, the
  // rest of its slot zero; a failure is kept to be told with the others,
  // and nothing more is written.
  void place(const PackWork& piece_work, const PackedPiece& piece) {
    if (!piece.packed) {
      result_.failures.push_back(piece.failure);
      writing_ = false;
      return;
    }
    const IndexedContainer& entry = piece_work.entry;
    copy_to(entry.offset);
    if (writing_) {
      static const unsigned char zeros[4096] = {};
      bool ok = std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), output_.stream()) ==
                piece.bytes.size();
      for (std::uint64_t left = entry.slot - piece.bytes.size(); ok && left > 0;) {
        const std::size_t some =
            left < sizeof zeros ? static_cast<std::size_t>(left) : sizeof zeros;
        ok = std::fwrite(zeros, 1, some, output_.stream()) == some;
        left -= some;
      }
      if (!ok) {
        write_error_ = errno != 0 ? errno : EIO;
        writing_ = false;
      }
    }
    position_ = entry.offset + entry.slot;
    placed_.push_back({entry.offset, piece.bytes.size(), piece.unpacked, piece.crc});
    RebuiltContainer told;
    told.path = piece_work.shown;
    told.offset = entry.offset;
    told.unpacked = piece.unpacked;
    told.packed = piece.bytes.size();
    told.slot = entry.slot;
    told.packer = pack_method_name(piece.method);
    result_.rebuilt.push_back(told);
  }

  // The new image, written beside the output's name: the bytes between
  // changed containers copied as they are, each changed one placed in its
  // slot. Every container is packed even after one failed, so that all
  // failures are told at once.
  bool write_new_image() {
    writing_ = result_.failures.empty();
    if (writing_ && !output_.open(output_path_)) {
      return fail(RebuildFailure::OutputRefused, output_path_, 0, output_.refusal());
    }
    // Each piece is packed on its own, as many at once as the run allows
    // (-j), and placed in the order of the image whatever order they end
    // in; no more than that many packed pieces wait for their turn, so
    // memory stays a small multiple of the largest.
    std::vector<PackedPiece> packed(work_.size());
    progress_phase("packing", static_cast<std::int64_t>(image_size_));
    std::size_t placed_count = 0;
    run_jobs(
        work_.size(), [&](std::size_t i) { packed[i] = pack_piece(work_[i]); },
        [&](std::size_t i) {
          const PackedPiece piece = std::move(packed[i]);
          place(work_[i], piece);
          if (progress_ != nullptr) {
            progress_->count(++placed_count, work_.size(), "files");
          }
        },
        {}, job_count());
    if (!result_.failures.empty()) {
      output_.abandon();
      result_.failure = RebuildFailure::ContainersFailed;
      return false;
    }
    progress_phase("copying", static_cast<std::int64_t>(image_size_));
    if (progress_ != nullptr) {
      progress_->add(position_);
    }
    copy_to(image_size_);
    if (write_error_ == 0 && std::fflush(output_.stream()) != 0) {
      write_error_ = errno != 0 ? errno : EIO;
    }
    if (write_error_ != 0) {
      output_.abandon();
      return fail(RebuildFailure::WriteFailed, output_path_, write_error_);
    }
    return true;
  }

  // The new image, checked whole before it takes the name (but a copy of
  // what was scanned already), and its CRC-32 for the index.
  bool check_new_image() {
    int read_error = 0;
    std::string why;
    progress_phase("checking", static_cast<std::int64_t>(image_size_));
    if (!unchanged_) {
      why = scan_difference(output_.stream(), index_, placed_, read_error);
    }
    if (why.empty() && over_image_ &&
        !crc_of(output_.stream(), image_size_, new_crc_, progress_read)) {
      read_error = errno != 0 ? errno : EIO;
      why = "it cannot be read back";
    }
    if (why.empty()) {
      return true;
    }
    output_.abandon();
    if (read_error != 0) {
      return fail(RebuildFailure::WriteFailed, output_path_, read_error);
    }
    return fail(RebuildFailure::NotAsIndexed, output_path_, 0, why);
  }

  // The index follows the image it describes, so that the folder can be
  // rebuilt again; a copy elsewhere leaves it describing the original. It
  // is written whole beside the index first, and the image and the index
  // then take their names under one hold of interruptions: whatever stops
  // the run, the folder is left with an index of the image that stands, or
  // with a pending one that the next run settles.
  void place_image_and_index() {
    const bool index_follows = names_image_ && !placed_.empty();
    const std::string pending_path = folder_ + "/" + PENDING_INDEX_FILE_NAME;
    if (index_follows) {
      index_.image_crc32 = new_crc_;
      std::size_t next = 0;
      for (IndexedContainer& entry : index_.containers) {
        if (next < placed_.size() && placed_[next].offset == entry.offset) {
          entry.unpacked = placed_[next].unpacked;
          entry.crc32 = placed_[next].crc;
          ++next;
        }
      }
      if (!write_whole_file(pending_path, index_text(index_))) {
        const int error_number = errno;
        output_.abandon();
        fail(RebuildFailure::WriteFailed, pending_path, error_number);
        return;
      }
    }
    InterruptsHeld held;
    // A system that cannot replace an open file would refuse the rename.
    image_.reset();
    if (!output_.commit()) {
      const int error_number = errno;
      if (index_follows) {
        remove_file(pending_path);
      }
      fail(RebuildFailure::WriteFailed, output_path_, error_number);
      return;
    }
    result_.had_other_links = other_links_ > 0;
    if (index_follows && !replace_file(pending_path, index_path_)) {
      RebuildResult left = failure(RebuildFailure::IndexNotUpdated, index_path_, errno);
      left.output = output_path_;
      left.rebuilt = result_.rebuilt;
      left.had_other_links = result_.had_other_links;
      result_ = left;
    }
  }

  const RebuildRequest& request_;
  const std::string folder_;
  const std::string parent_;
  const std::string index_path_;
  FolderNotes& notes_;
  RebuildResult result_;
  ImageIndex index_;
  ScanSettings settings_;
  std::string image_path_;
  bool image_is_link_ = false;
  OwnedFile image_;
  FileIdentity image_identity_;
  std::uint64_t image_size_ = 0;
  std::string output_path_;
  bool over_image_ = false;   // the output is the image's file, by any name
  bool names_image_ = false;  // the output is the image's own name
  std::uint64_t other_links_ = 0;
  std::vector<PackWork> work_;  // the changed containers
  bool unchanged_ = false;
  ProgressLine* progress_ = nullptr;
  ReplacingOutput output_;
  bool writing_ = false;
  std::uint64_t position_ = 0;  // the image's bytes before it are written
  int write_error_ = 0;
  std::vector<Placed> placed_;
  std::uint32_t new_crc_ = 0;
};

}  // namespace

RebuildResult rebuild_image(const RebuildRequest& request) {
  std::string folder;
  std::string parent;
  folder_and_parent(request.folder, folder, parent);
  const PendingSettlement settled = settle_pending_index(folder, parent);
  if (settled.outcome == PendingOutcome::Failed) {
    return settled.why.empty()
               ? failure(RebuildFailure::CannotExamine, settled.path, settled.error_number)
               : failure(RebuildFailure::NotAnIndex, settled.path, 0, settled.why);
  }
  FolderNotes notes;
  RebuildResult result = RebuildRun(request, folder, parent, notes).run();
  result.notes = std::move(notes);
  result.finished_interrupted = settled.outcome == PendingOutcome::Finished;
  return result;
}
