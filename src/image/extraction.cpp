#include "image/extraction.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "convert/messages.h"
#include "convert/progress.h"
#include "format/offset_text.h"
#include "fs/files.h"
#include "fs/folders.h"
#include "fs/positional_read.h"
#include "image/file_checks.h"
#include "image/image_index.h"
#include "image/image_scan.h"
#include "image/pending_index.h"
#include "process/interrupts.h"
#include "process/jobs.h"
#include "process/removable_folder.h"

namespace {

// How the folder is made.
enum class Placement {
  Fresh,    // nothing stands at the name: made beside it, then renamed in
  InPlace,  // an empty folder stands there: written into it
  Replace,  // an extraction stands there: made beside it, then swapped in
};

ExtractionResult failure(ExtractionFailure what, const std::string& path = "",
                         int error_number = 0) {
  ExtractionResult result;
  result.failure = what;
  result.path = path;
  result.error_number = error_number;
  return result;
}

// How a listed file stands against what was extracted into it.
enum class Standing { Unchanged, Changed, NotRegular };

// Whether the file at @p path still holds @p length bytes whose CRC-32 is
// @p crc. Opened without waiting and without following a link: what is no
// regular file is never read.
Standing still_matches(const std::string& path, std::uint64_t length, std::uint32_t crc) {
  bool not_plain = false;
  const OwnedFile file = open_plain_file(path, &not_plain);
  if (!file) {
    return not_plain ? Standing::NotRegular : Standing::Changed;
  }
  const FileIdentity identity = identity_of_stream(file.get());
  const std::uint64_t size =
      identity.measured_length < 0 ? 0 : static_cast<std::uint64_t>(identity.measured_length);
  std::uint32_t found = 0;
  return size == length && crc_of(file.get(), length, found) && found == crc ? Standing::Unchanged
                                                                             : Standing::Changed;
}

// Judges the extraction folder standing at @p folder (not empty) for -f:
// replaced only when its index lists every file in it and each still
// holds what was extracted. @p files receives its files, index included.
ExtractionResult judge_old_folder(const std::string& folder, const std::vector<std::string>& names,
                                  std::vector<std::string>& files) {
  const std::string shown_index = folder + "/" + INDEX_FILE_NAME;
  std::string text;
  ImageIndex index;
  bool not_plain = false;
  if (std::find(names.begin(), names.end(), INDEX_FILE_NAME) == names.end()) {
    return failure(ExtractionFailure::NoIndex, folder);
  }
  if (!read_small_file(shown_index, text, SMALL_FILE_MOST, &not_plain) ||
      !parse_index(text, index)) {
    return failure(not_plain ? ExtractionFailure::NotRegular : ExtractionFailure::NotExtraction,
                   not_plain ? shown_index : folder);
  }
  files.clear();
  for (const IndexedContainer& container : index.containers) {
    const std::string path = folder + "/" + container.file;
    switch (still_matches(path, container.unpacked, container.crc32)) {
      case Standing::Unchanged:
        break;
      case Standing::Changed:
        return failure(ExtractionFailure::Edited, path);
      case Standing::NotRegular:
        return failure(ExtractionFailure::NotRegular, path);
    }
    files.push_back(container.file);
  }
  files.push_back(INDEX_FILE_NAME);
  // A rebuild writes its pending index beside the index before it places
  // the image: the tool's own file, never the user's, and gone with the folder.
  if (std::find(names.begin(), names.end(), PENDING_INDEX_FILE_NAME) != names.end()) {
    files.push_back(PENDING_INDEX_FILE_NAME);
  }
  for (const std::string& name : names) {
    if (std::find(files.begin(), files.end(), name) == files.end()) {
      return failure(ExtractionFailure::NotExtracted, folder + "/" + name);
    }
  }
  return ExtractionResult{};
}

// Removes @p names in @p folder, then @p folder itself unless @p keep.
// False (errno set) when any of it stays.
bool remove_folder_files(const std::string& folder, const std::vector<std::string>& names,
                         bool keep) {
  bool all = true;
  int error_number = 0;
  for (const std::string& name : names) {
    if (!remove_file(folder + "/" + name) && errno != ENOENT) {
      all = false;
      error_number = errno;
    }
  }
  // The first failure says why: a folder that is not empty is its outcome.
  if (!keep && !remove_empty_folder(folder) && all) {
    all = false;
    error_number = errno;
  }
  errno = error_number;
  return all;
}

// Removes all that a folder of our own holds, and the folder.
void remove_own_folder(const std::string& folder) {
  std::vector<std::string> names;
  folder_names(folder, names);
  remove_folder_files(folder, names, false);
}

// How many containers' results may wait for their turn to be told, for
// each conversion that may run at once: the pieces of work are a window
// whose slots are taken again once their containers are told, so that what
// is held does not grow with the image.
constexpr std::size_t WINDOW_PER_JOB = 8;

// Writes the index @p index (its containers aside) with an entry for each
// of @p found_all, whose files have the CRC-32s @p crcs, as the file
// @p path, whole or not at all: an entry at a time, for the whole as one
// text (or a JSON tree) would hold a kilobyte and more for each container.
bool write_index(const std::string& path, const ImageIndex& index,
                 const std::vector<FoundContainer>& found_all,
                 const std::vector<std::uint32_t>& crcs) {
  std::size_t next = 0;  // the next entry to write
  bool head = true;
  return write_whole_file_in_pieces(path, [&](std::string& piece) {
    if (head) {
      head = false;
      piece = index_text_head(index) + (found_all.empty() ? INDEX_TEXT_NONE : INDEX_TEXT_OPEN);
      return true;
    }
    if (next >= found_all.size()) {
      return false;
    }
    IndexedContainer entry;
    entry.offset = found_all[next].offset;
    entry.kind = found_all[next].kind;
    entry.slot = found_all[next].slot;
    entry.unpacked = found_all[next].unpacked;
    entry.file = container_file_name(entry.offset, entry.kind);
    entry.crc32 = crcs[next];
    piece = index_text_entry(entry);
    ++next;
    piece += next < found_all.size() ? INDEX_TEXT_BETWEEN : INDEX_TEXT_CLOSE;
    return true;
  });
}

// One piece of work of the window: a container being converted, until it
// is told.
struct Piece {
  std::string name;            ///< the file's name in the folder
  std::string source_name;     ///< IMAGE@0x…, in messages
  HeldMessages held;           ///< what its conversion said
  ConversionResult converted;  ///< what it did
  ExtractionResult failed;     ///< why it failed, when it did
  bool ok = false;             ///< written whole and its CRC-32 taken
};

// Puts the new folder @p work in place at @p folder, as @p placement says,
// and removes the old one it replaces last; @p give_up ends a failure.
ExtractionResult put_in_place(const std::string& folder, const std::string& work,
                              Placement placement, const std::vector<std::string>& old_files,
                              RemovableFolder& watch,
                              const std::function<ExtractionResult(ExtractionResult)>& give_up) {
  ExtractionResult result;
  if (placement == Placement::Fresh && !rename_folder(work, folder)) {
    return give_up(failure(ExtractionFailure::CannotPlace, folder, errno));
  }
  if (placement == Placement::Replace) {
    // Where the system can, the two folders swap names in one step, so
    // that the name holds the old folder or the new one at every moment;
    // the old one, then under the temporary name, is removed last. An
    // interruption before the swap removes the new one, and after it the
    // old one (see RemovableFolder::set_aside).
    watch.set_aside(work, folder, old_files);
    const Exchange exchanged = exchange_folders(work, folder);
    if (exchanged == Exchange::Failed) {
      return give_up(failure(ExtractionFailure::CannotPlace, folder, errno));
    }
    std::string aside = work;
    if (exchanged == Exchange::Unsupported) {
      // The old folder is set aside, the new one takes its name, and only
      // then is the old one removed: an interruption at any step leaves one
      // of the two whole at the name; a kill between the renames leaves the
      // old one whole under the name it was set aside as.
      if (!rename_folder_aside(folder, aside, [&](const std::string& name) {
            watch.set_aside(name, folder, old_files);
          })) {
        return give_up(failure(ExtractionFailure::CannotPlace, folder, errno));
      }
      if (!rename_folder(work, folder)) {
        const int error_number = errno;
        rename_folder(aside, folder);
        return give_up(failure(ExtractionFailure::CannotPlace, folder, error_number));
      }
    }
    if (!remove_folder_files(aside, old_files, false)) {
      result.left_behind = aside;
      result.left_behind_error = errno;
    }
  }
  watch.clear();
  return result;
}

// Scans the image for every container the rule takes, into @p found_all.
ExtractionResult scan_containers(const ExtractionRequest& request, std::FILE* image,
                                 std::uint64_t image_length,
                                 std::vector<FoundContainer>& found_all) {
  TrackedImageReader reader(image);
  const ScanOutcome scanned =
      scan_image(reader, image_length, request.settings, [&](const FoundContainer& found) {
        found_all.push_back(found);
        return true;
      });
  switch (scanned.status) {
    case SCAN_DONE:
    case SCAN_STOPPED:
      break;
    case SCAN_READ_FAILED:
      return failure(ExtractionFailure::ReadFailed, request.image, scanned.error_number);
    case SCAN_NO_MEMORY:
      return failure(ExtractionFailure::NoMemory, request.image);
  }
  return ExtractionResult{};
}

// The scan, the conversions, the index and the folder put in place: the
// part of extract_image after the new folder is made (see there), which
// @p give_up ends by taking away what was made. @p found_all and @p crcs
// are filled here and outlive it, for give_up to find the files by.
ExtractionResult extract_containers(
    const ExtractionRequest& request, std::FILE* image, std::uint64_t image_length,
    const std::string& folder, const std::string& work, Placement placement,
    const std::vector<std::string>& old_files, RemovableFolder& watch,
    std::vector<FoundContainer>& found_all, std::vector<std::uint32_t>& crcs,
    const std::function<ExtractionResult(ExtractionResult)>& give_up) {
  // ---- The containers, in the order of the scan: each depends on where the
  // last one ended, so the scan goes first and alone.
  ImageIndex index;
  index.image_name = request.index_name;
  index.image_size = image_length;
  index.min_packed = request.settings.min_packed;
  // One line from the scan to the last file written.
  ProgressLine progress(request.image, static_cast<std::int64_t>(image_length));
  const ExtractionResult scanned = scan_containers(request, image, image_length, found_all);
  if (!scanned.done()) {
    return give_up(scanned);
  }
  crcs.resize(found_all.size());
  std::uint64_t slots = 0;
  for (const FoundContainer& found : found_all) {
    slots += found.slot;
  }
  progress.phase("extracting", static_cast<std::int64_t>(slots));

  // ---- Then one conversion each, as many at once as the run allows (-j),
  // told in the order of the image whatever order they end in: what comes
  // out is what one at a time gives, and the first failure ends it.
  const std::size_t window = std::max<std::size_t>(1, job_count() * WINDOW_PER_JOB);
  std::vector<Piece> pieces(std::min(window, found_all.size()));
  ConversionPolicy policy;
  policy.measure_input = true;
  policy.remember_outputs = false;
  policy.crc_of_output = true;
  RunOutputs outputs("was written by an earlier container of this image");
  // The earliest container in image order that failed so far: only those
  // after it may be passed over, which one at a time would never have
  // reached; every one before it is converted, so that the verdict is the
  // one one at a time gives whatever order the work ends in.
  std::atomic<std::size_t> earliest_failure{found_all.size()};
  const auto failed_at = [&](std::size_t i) {
    std::size_t earliest = earliest_failure.load();
    while (i < earliest && !earliest_failure.compare_exchange_weak(earliest, i)) {
    }
  };
  bool stopped = false;
  ExtractionResult result;
  // A conversion that runs out of memory fails its container, as any
  // failure does: a thread of the pool never lets it escape.
  const auto convert = [&](std::size_t i, Piece& piece) {
    FoundContainer& found = found_all[i];
    piece.name = container_file_name(found.offset, found.kind);
    piece.source_name = request.image + "@" + offset_text(found.offset);
    // Named before it is made: a name that holds nothing yet costs nothing
    // to remove.
    watch.add(piece.name);
    const HoldMessages hold(piece.held);
    const ProgressFeed counted_into(&progress);
    Source source;
    // Read through the descriptor that was scanned: a file renamed over
    // the image's name meanwhile is never what a container comes from.
    if (!source.open_slice(image, found.offset, found.slot, piece.source_name)) {
      piece.failed = failure(ExtractionFailure::CannotOpen, request.image, errno);
      return;
    }
    ConversionRequest conversion;
    conversion.mode = Mode::MODE_UNPACK;
    conversion.output = work + "/" + piece.name;
    conversion.shown_output = folder + "/" + piece.name;
    piece.converted = convert_source(source, conversion, policy, outputs);
    if (!piece.converted.converted()) {
      piece.failed = failure(ExtractionFailure::ConversionFailed, conversion.shown_output);
      return;
    }
    // Taken as it was written: the file is never read back.
    crcs[i] = piece.converted.output_crc32;
    // A conversion that told a failure has failed, whatever it returned.
    if (piece.held.failed()) {
      piece.failed = failure(ExtractionFailure::ConversionFailed, conversion.shown_output);
      return;
    }
    found.unpacked = piece.converted.output_length;
    piece.ok = true;
  };
  run_jobs(
      found_all.size(),
      [&](std::size_t i) {
        if (i > earliest_failure.load()) {
          return;  // one at a time would not have come this far
        }
        Piece& piece = pieces[i % pieces.size()];
        piece = Piece{};
        try {
          convert(i, piece);
        } catch (const std::bad_alloc&) {
          piece.failed = failure(ExtractionFailure::NoMemory, request.image);
        }
        if (!piece.ok) {
          failed_at(i);
        }
      },
      [&](std::size_t i) {
        if (stopped) {
          return;
        }
        Piece& piece = pieces[i % pieces.size()];
        try {
          piece.held.release();
          if (piece.ok) {
            progress.count(i + 1, found_all.size(), "files");
          }
          if (piece.ok && request.converted) {
            request.converted(piece.source_name, piece.converted);
          }
        } catch (const std::bad_alloc&) {
          piece.ok = false;
          piece.failed = failure(ExtractionFailure::NoMemory, request.image);
        }
        if (!piece.ok) {
          stopped = true;
          result = piece.failed;
        }
        piece = Piece{};  // what it held goes now, not when its slot is taken again
      },
      {}, pieces.size());
  if (stopped) {
    return give_up(result);
  }
  pieces.clear();
  progress.phase("checking", static_cast<std::int64_t>(image_length));
  if (!crc_of(image, image_length, index.image_crc32, progress_read)) {
    return give_up(
        failure(errno == ENOMEM ? ExtractionFailure::NoMemory : ExtractionFailure::ReadFailed,
                request.image, errno));
  }

  // ---- The index, and the folder in place.
  watch.add(INDEX_FILE_NAME);
  if (!write_index(work + "/" + INDEX_FILE_NAME, index, found_all, crcs)) {
    return give_up(
        failure(ExtractionFailure::IndexNotWritten, folder + "/" + INDEX_FILE_NAME, errno));
  }
  result = put_in_place(folder, work, placement, old_files, watch, give_up);
  if (result.done()) {
    result.found = found_all.size();
  }
  return result;
}
}  // namespace

namespace {

// extract_image, which may run out of memory (see there).
ExtractionResult extract_image_or_throw(const ExtractionRequest& request) {
  // ---- The image: a file, or a block device, read where it lies. Looked
  // at before it is opened: opening a FIFO would wait for a writer.
  PathFacts image_at;
  if (path_facts(request.image, image_at) &&
      (image_at.target == PathKind::Folder || image_at.target == PathKind::Other)) {
    return failure(ExtractionFailure::NotAFile, request.image);
  }
  const OwnedFile image = open_input_file(request.image);
  if (!image) {
    return failure(ExtractionFailure::CannotOpen, request.image, errno);
  }
  const FileIdentity identity = identity_of_stream(image.get());
  std::int64_t length = identity.regular ? std::max<std::int64_t>(identity.measured_length, 0)
                                         : positional_length(image.get());
  if (length < 0 || stream_is_directory(image.get())) {
    return failure(ExtractionFailure::NotAFile, request.image);
  }
  const auto image_length = static_cast<std::uint64_t>(length);

  // ---- The folder: what stands at its name decides how it is made.
  const std::string folder = trimmed(request.folder);
  PathFacts folder_at;
  if (!path_facts(folder, folder_at)) {
    return failure(ExtractionFailure::CannotExamine, folder, errno);
  }
  Placement placement = Placement::Fresh;
  std::vector<std::string> old_files;
  bool finished_interrupted = false;
  if (folder_at.kind != PathKind::Nothing && folder_at.kind != PathKind::Folder) {
    return failure(
        request.replace ? ExtractionFailure::NotExtraction : ExtractionFailure::FolderExists,
        folder);
  }
  if (folder_at.kind == PathKind::Folder) {
    std::vector<std::string> names;
    if (!folder_names(folder, names)) {
      return failure(ExtractionFailure::CannotExamine, folder, errno);
    }
    const bool pending =
        std::find(names.begin(), names.end(), PENDING_INDEX_FILE_NAME) != names.end();
    if (names.empty()) {
      placement = Placement::InPlace;
    } else if (!request.replace) {
      return failure(ExtractionFailure::FolderExists, folder);
    } else {
      // A rebuild cut short between placing the image and its index left
      // the index that describes the image pending: it takes the index's
      // place first (or goes, when the image is not the one it describes),
      // so that the folder is judged by what its image is.
      if (pending) {
        const PendingSettlement settled = settle_pending_index(folder, parent_prefix(folder));
        if (settled.outcome == PendingOutcome::Failed) {
          return settled.why.empty()
                     ? failure(ExtractionFailure::CannotExamine, settled.path, settled.error_number)
                     : failure(ExtractionFailure::NotRegular, settled.path);
        }
        finished_interrupted = settled.outcome == PendingOutcome::Finished;
        if (!folder_names(folder, names)) {
          return failure(ExtractionFailure::CannotExamine, folder, errno);
        }
      }
      ExtractionResult judged = judge_old_folder(folder, names, old_files);
      if (!judged.done()) {
        judged.finished_interrupted = finished_interrupted;
        return judged;
      }
      placement = Placement::Replace;
    }
  }

  std::string work = folder;
  RemovableFolder watch;
  // Made and watched under one hold of interruptions: one handled meanwhile
  // (on another thread, under -j) would not know to remove the folder.
  InterruptsHeld making_folder;
  if (placement != Placement::InPlace) {
    if (!make_folder_beside(folder, work)) {
      return failure(ExtractionFailure::CannotMake, folder, errno);
    }
  }
  watch.watch(work, placement == Placement::InPlace);
  making_folder.release();
  // The containers the scan takes, held compactly (what the index needs of
  // each and no more, a million tiny streams in tens of megabytes): the
  // names of their files follow from them, and each file's length and
  // CRC-32 take the place of the scan's once it is written.
  std::vector<FoundContainer> found_all;
  std::vector<std::uint32_t> crcs;
  // Takes away what was made: the containers' files and the index, then
  // the folder of our own (the empty folder that stood at the name stays).
  // Allocates next to nothing, for it also runs when memory has run out.
  const auto give_up = [&](ExtractionResult result) {
    for (const FoundContainer& found : found_all) {
      remove_file(work + "/" + container_file_name(found.offset, found.kind));
    }
    remove_file(work + "/" + INDEX_FILE_NAME);
    if (placement != Placement::InPlace && !remove_empty_folder(work)) {
      remove_own_folder(work);
    }
    watch.clear();
    return result;
  };
  try {
    ExtractionResult result =
        extract_containers(request, image.get(), image_length, folder, work, placement, old_files,
                           watch, found_all, crcs, give_up);
    result.finished_interrupted = finished_interrupted;
    return result;
  } catch (const std::bad_alloc&) {
    // What the conversions held is let go by now.
    try {
      return give_up(failure(ExtractionFailure::NoMemory, request.image));
    } catch (const std::bad_alloc&) {
      watch.clear();
      return failure(ExtractionFailure::NoMemory, request.image);
    }
  }
}

}  // namespace

ExtractionResult extract_image(const ExtractionRequest& request) {
  // Once the new folder is made, running out of memory takes it away again
  // (see extract_image_or_throw); before, nothing is to be taken away.
  try {
    return extract_image_or_throw(request);
  } catch (const std::bad_alloc&) {
    return failure(ExtractionFailure::NoMemory, request.image);
  }
}
