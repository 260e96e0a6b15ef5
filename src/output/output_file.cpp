// OutputFile's decisions, the same on every system: what an output name
// gets (refused, written beside and moved over, written in place, or held
// until the commit), and when an output is committed, kept or thrown away.
// What stands at a name, and creating, moving and removing files, are each
// system's (output_file_posix.cpp, output_file_win32.cpp).
#include "output/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>  // strerror

#include "process/standard_streams.h"

OutputFile::~OutputFile() {
  abandon(false);
}

bool OutputFile::replaces_existing() const {
  if (const auto* beside = std::get_if<Beside>(&strategy_)) {
    return beside->replaces_existing;
  }
  // A held result being copied into its file is written in place by then,
  // and no longer counts: the file is not as it was.
  return std::holds_alternative<Held>(strategy_);
}

void OutputFile::reset() {
  removable_.clear();
  strategy_ = std::monostate{};
  stream_.reset();
  final_path_.clear();
}

void OutputFile::start(OwnedFile stream, const std::string& final_path, Strategy strategy) {
  stream_ = std::move(stream);
  final_path_ = final_path;
  strategy_ = std::move(strategy);
  // Only a file that this output made may go: a named temporary file, or a
  // file created in place. A file that stood there before stays.
  if (const auto* beside = std::get_if<Beside>(&strategy_)) {
    removable_.watch(beside->temporary);
  } else if (const auto* in_place = std::get_if<InPlace>(&strategy_)) {
    removable_.watch(in_place->created ? final_path_ : std::string());
  } else {
    removable_.clear();
  }
}

bool OutputFile::open(const std::string& path, const FileIdentity& input) {
  abandon(false);
  refusal_.clear();
  had_other_links_ = false;
  left_behind_ = LeftBehind{};
  temporary_left_behind_ = LeftBehind{};
  if (path.empty()) {
    return refuse(ENOENT);
  }
  NameFacts at;
  if (!look_at_name(path, at)) {
    // Whether a file is there is unknown, so nothing may be created.
    return refuse(errno);
  }
  if (at.exists) {
    // A file that is standard input is being read as the console: an input
    // all the same. (A device there, /dev/null say, is no such file.)
    if (same_file(at.identity, input) ||
        (at.regular && is_standard_stream(at.identity, STANDARD_INPUT))) {
      refusal_ = REFUSAL_IS_INPUT;
      return false;
    }
    if (at.directory) {
      return refuse(EISDIR);
    }
    // A device, a FIFO or a pipe is written as it stands, never replaced.
    if (!at.regular) {
      return open_in_place(path, false);
    }
    if (at.write_error != 0) {
      return refuse(at.write_error);
    }
    // Replacing the file behind standard output or error would leave the
    // stream writing into a file without a name.
    if (is_standard_stream(at.identity, STANDARD_OUTPUT | STANDARD_ERROR)) {
      return open_held_in_place(path);
    }
  }
  // A link stays a link: the file it leads to is replaced, beside that file.
  std::string final_path = path;
  if (at.link && !follow_link(path, at, final_path)) {
    return at.exists ? refuse_unsafe(errno) : refuse(errno);
  }

  // A named temporary file is watched, so that an interruption removes it,
  // before an interruption can act: from its creation on they wait (and
  // watching it before it exists would remove someone else's file of that
  // name).
  InterruptsHeld held(false);
  Beside beside;
  OwnedFile stream;
  switch (make_temporary(final_path, beside, stream, held)) {
    case TEMPORARY_MADE:
      break;
    case NO_FOLDER:
      return at.exists ? refuse_unsafe(errno) : refuse(errno);
    case NO_TEMPORARY:
      // No temporary file beside it: an existing file could be written only
      // in place, which a failure would leave half written.
      return at.exists ? refuse_unsafe(errno) : open_in_place(final_path, true);
    case NO_STREAM: {
      const int error_number = errno;
      discard_temporary(beside);
      return refuse(error_number);
    }
  }
  beside.replaces_existing = at.exists;
  if (at.exists) {
    had_other_links_ = at.other_links;
    beside.permissions = at.permissions;
    beside.set_permissions = true;
    beside.gives_owner = at.gives_owner;
    beside.owner = at.owner;
    beside.group = at.group;
    beside.keep_attributes = at.attributes;
  }
  start(std::move(stream), final_path, std::move(beside));
  return true;
}

bool OutputFile::open_in_place(const std::string& path, bool creates) {
  // A file made here is removed by an interruption from the moment it
  // exists, so none may act before it is watched.
  InterruptsHeld held(creates);
  OwnedFile stream = open_name_in_place(path, creates);
  if (!stream) {
    return refuse(errno);
  }
  InPlace in_place;
  in_place.created = creates;
  start(std::move(stream), path, in_place);
  return true;
}

void OutputFile::discard_temporary(const Beside& beside) {
  if (!remove_temporary(beside)) {
    temporary_left_behind_.path = beside.temporary;
    temporary_left_behind_.error_number = errno;
  }
}

bool OutputFile::open_held_in_place(const std::string& path) {
  // The file is opened for writing, and so emptied, only once the whole
  // result is at hand: until then it stays exactly as it was.
  OwnedFile held = open_staging_file(&left_behind_);
  if (!held) {
    return refuse_unsafe(errno);
  }
  start(std::move(held), path, Held{});
  return true;
}

bool OutputFile::copy_held_into_place() {
  OwnedFile held = std::move(stream_);
  const std::string path = final_path_;
  // Once open, the file holds part of the new result, not the old one, and
  // the output is one written in place.
  if (!open_in_place(path, false)) {
    placing_failed_ = true;
    return false;
  }
  bool ok = seek_stream(held.get(), 0, SEEK_SET) && copy_to_end(held.get(), stream_.get());
  int error_number = errno;
  held.reset();
  ok = ok && std::fflush(stream_.get()) == 0 && !std::ferror(stream_.get());
  if (!ok) {
    error_number = errno;
  }
  const bool closed = close_owned_file(stream_);
  if (ok && !closed) {
    error_number = errno;
    placing_failed_ = true;
  }
  errno = error_number;
  return ok && closed;
}

bool OutputFile::refuse(int error_number) {
  refusal_ = std::strerror(error_number);
  return false;
}

bool OutputFile::refuse_unsafe(int error_number) {
  refusal_ = std::string(REFUSAL_UNSAFE) + std::strerror(error_number);
  return false;
}

bool OutputFile::commit() {
  placing_failed_ = false;
  if (std::holds_alternative<std::monostate>(strategy_) || !stream_) {
    errno = EBADF;
    return false;
  }
  if (std::fflush(stream_.get()) != 0 || std::ferror(stream_.get())) {
    if (errno == 0) {
      errno = EIO;
    }
    return false;
  }
  bool moved = false;
  if (std::holds_alternative<Held>(strategy_)) {
    moved = copy_held_into_place();
  } else if (auto* beside = std::get_if<Beside>(&strategy_)) {
    moved = move_into_place(*beside);
  } else {
    moved = close_owned_file(stream_);
    placing_failed_ = !moved;
  }
  if (!moved) {
    return false;
  }
  reset();
  return true;
}

bool OutputFile::abandon_beside(Beside& beside, bool keep_partial) {
  // What was decoded takes the name only where no file stood: a file that
  // existed is worth more than part of a new one.
  const bool keep = keep_partial && !beside.replaces_existing;
  if (keep) {
    if (stream_) {
      std::fflush(stream_.get());  // whatever still fits; the failure was reported already
    }
    if (stream_ ? move_into_place(beside) : rename_temporary(beside)) {
      return true;
    }
  }
  const int error_number = errno;
  stream_.reset();  // a file without a name vanishes with it
  discard_temporary(beside);
  errno = error_number;
  return !keep;
}

bool OutputFile::abandon(bool keep_partial) {
  bool kept_as_asked = true;
  if (auto* beside = std::get_if<Beside>(&strategy_)) {
    kept_as_asked = abandon_beside(*beside, keep_partial);
  } else if (const auto* in_place = std::get_if<InPlace>(&strategy_)) {
    // The file itself holds what was written: kept, unless this output
    // made it and nothing is to be kept.
    if (keep_partial && stream_) {
      std::fflush(stream_.get());
    }
    stream_.reset();
    if (in_place->created && !keep_partial) {
      remove_path(final_path_);
    }
  }
  // Held: the file was never touched; the staging file vanishes as it closes.
  const int error_number = errno;
  reset();
  errno = error_number;
  return kept_as_asked;
}
