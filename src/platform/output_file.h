// An output on its way to its final name: unpacking and packing both write
// through it, so that a failure never costs the file that stood at the name.
// The part every system shares is output_file.cpp; creating, moving and
// removing files is each system's own (output_file_posix.cpp,
// output_file_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <variant>

#include "platform/files.h"
#include "platform/owned_file.h"
#include "platform/removable_watch.h"

/// Text of OutputFile::refusal() for a name that leads to the input itself.
constexpr const char* REFUSAL_IS_INPUT = "is the input file";

/// An output on its way to its final name.
///
/// A regular file is written beside its final name (without any name at all
/// where the system allows) and moved over it in one step by commit(), so an
/// existing file is never seen half written and stays as it was when the
/// output is abandoned. A link at the name is written through: the file it
/// leads to is the one replaced, and the link stays. A replaced file keeps
/// its permission bits (on Windows its hidden and system attributes); a new
/// one gets the user's default permissions.
///
/// Anything else is written in place, as opening the name for writing
/// would: a device, a FIFO or another file that is not regular (never
/// replaced or removed), a file with more than one hard link (its other
/// names must see the result), one of the tool's own standard streams, and
/// a name beside which no temporary file can be made (a folder without write
/// access). A regular file among these is written only at commit(): the
/// result waits in a staging file until then, so that a failed or
/// interrupted run leaves the file as it was; only a device or a FIFO is
/// written as the data comes.
///
/// While an output is open, an interruption of the run (Ctrl-C and the
/// like) removes what it leaves half written: the output registers that file
/// with the interrupt handling itself. An output that goes without commit()
/// is abandoned, and nothing kept.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Opens an output for @p path, abandoning one opened before. Refuses a
  /// name that cannot be used: a directory, a file without write access, a
  /// file that cannot be created, or the file @p input (when known) under any
  /// name. Returns false on refusal; refusal() then says why.
  bool open(const std::string& path, const FileIdentity& input);

  /// The stream to write, open for writing in binary mode (borrowed: the
  /// output keeps it); null when closed.
  std::FILE* stream() const { return stream_.get(); }

  /// Why the last open() refused the name: the system's text for the error
  /// ("No such file or directory") or REFUSAL_IS_INPUT.
  const std::string& refusal() const { return refusal_; }

  /// True when a regular file stood at the name and will stay exactly as it
  /// was unless commit() replaces it.
  bool replaces_existing() const;

  /// Flushes and closes the stream and moves the result to its final name.
  /// Returns false with errno set when a write, the close or the move
  /// failed; the output is then still to be abandoned, and a file that stood
  /// at the name is as it was (unless the output was written in place).
  bool commit();

  /// Gives the output up. With @p keep_partial, and when no file stood at
  /// the name, what was written takes the final name all the same (whatever
  /// became of the writes), so that it can be salvaged. Otherwise the
  /// temporary file is removed, and so is a file that open() created in
  /// place; a file that stood at the name stays as it was, and a file written
  /// in place keeps what was written. Returns false (errno set) only when a
  /// partial output that was to be kept could not be moved to its name. Does
  /// nothing when no output is open.
  bool abandon(bool keep_partial);

 private:
  /// Written into a file beside the final name, then moved over it.
  struct Beside {
    std::string temporary;              ///< its name; "" while it has none (anonymous)
    bool replaces_existing = false;     ///< a regular file stands at the final name
    unsigned long keep_attributes = 0;  ///< Windows: attributes the replaced file had
  };
  /// Written into the final name itself.
  struct InPlace {
    bool created = false;  ///< nothing stood there: the output made the file
  };
  /// A regular file that must be written in place: the result waits in a
  /// staging file and is copied over the file only at commit().
  struct Held {};
  using Strategy = std::variant<std::monostate, Beside, InPlace, Held>;

  void reset();
  bool refuse(int error_number);
  void start(OwnedFile stream, const std::string& final_path, Strategy strategy);
  bool open_in_place(const std::string& path, bool creates);
  bool open_held_in_place(const std::string& path);
  bool copy_held_into_place();
  bool abandon_beside(Beside& beside, bool keep_partial);
  // Closes the stream and gives a file written beside its final name that
  // name; per system.
  bool move_into_place(Beside& beside);
  // Moves the named temporary file over the final name; per system.
  bool rename_temporary(const Beside& beside);
  // Removes a file that this output made; per system.
  static void remove_path(const std::string& path);

  Strategy strategy_;         ///< how the result reaches its name; monostate when closed
  OwnedFile stream_;          ///< what is written; empty when closed
  std::string final_path_;    ///< where the result goes, links followed
  std::string refusal_;       ///< see refusal()
  RemovableWatch removable_;  ///< what an interruption removes while the output is open
};
