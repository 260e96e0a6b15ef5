// An output on its way to its final name: unpacking and packing both write
// through it, so that a failure never costs the file that stood at the name.
// The part every system shares is output_file.cpp; creating, moving and
// removing files is each system's own (output_file_posix.cpp,
// output_file_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "fs/files.h"
#include "fs/owned_file.h"
#include "process/removable_watch.h"

/// Text of OutputFile::refusal() for a name that leads to the input itself.
constexpr const char* REFUSAL_IS_INPUT = "is the input file";
/// What OutputFile::refusal() puts before the reason when an existing file
/// could be written only in place: "cannot be replaced safely: REASON".
constexpr const char* REFUSAL_UNSAFE = "cannot be replaced safely: ";

/// An output on its way to its final name.
///
/// A regular file is only ever replaced in one step: the result is written
/// beside its final name (without any name at all where the system allows)
/// and moved over it by commit(), so an existing file is never seen half
/// written and stays as it was when the output is abandoned. A file with
/// more than one hard link is replaced at its name like any other: its other
/// names keep the earlier file (see had_other_links()). A link at the name
/// is followed: the file it leads to is the one replaced, and the link
/// stays. A replaced file keeps its permission bits, and its owner where the
/// system allows (on Windows its hidden and system attributes); a new one
/// gets the user's default permissions. Where no temporary file can be made
/// beside the file (its folder is not writable), the file cannot be
/// replaced safely, and open() refuses it.
///
/// Only what cannot be replaced is written in place: a device, a FIFO or
/// another file that is not regular (never replaced or removed), written as
/// the data comes; and a file that is the tool's own standard output or
/// error, which the result reaches only at commit(): it waits in a staging
/// file until then, so that a failed or interrupted run leaves the file as
/// it was.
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
  /// name that cannot be used: one that cannot be examined, a directory, a
  /// file without write access, a file that cannot be created, a file that
  /// cannot be replaced safely, or the file @p input (when known) or the
  /// tool's standard input under any name. Returns false on refusal;
  /// refusal() then says why.
  bool open(const std::string& path, const FileIdentity& input);

  /// The stream to write, open in binary mode (borrowed: the output keeps
  /// it); null when closed. For a regular file written beside its name it
  /// is open for update ("wb+"), so what was written can be read back
  /// before commit().
  std::FILE* stream() const { return stream_.get(); }

  /// Why the last open() refused the name: the system's text for the error
  /// ("No such file or directory"), REFUSAL_IS_INPUT, or REFUSAL_UNSAFE
  /// followed by the system's text.
  const std::string& refusal() const { return refusal_; }

  /// True when the file that open() found at the name has other hard
  /// links: once the output is committed, they keep the earlier file.
  bool had_other_links() const { return had_other_links_; }

  /// A staging file that open() made and whose name it could not remove
  /// (empty path when none): it stays in the temporary folder.
  const LeftBehind& staging_left_behind() const { return left_behind_; }

  /// True when the last commit() failed putting the result in place (a
  /// link, a rename, a close, the permissions or owner of the new file),
  /// false when it failed writing.
  bool placing_failed() const { return placing_failed_; }

  /// True when a regular file stood at the name and will stay exactly as it
  /// was unless commit() replaces it.
  bool replaces_existing() const;

  /// Flushes and closes the stream and moves the result to its final name.
  /// Returns false with errno set when a write, the close or the move
  /// failed (placing_failed() tells which); the output is then still to be
  /// abandoned, and a file that stood at the name is as it was unless
  /// replaces_existing() has turned false (a file that is a standard
  /// stream, into which the result was being copied).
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
  /// POSIX: the folder of the final name, open, so that the temporary file
  /// is made, linked and renamed by one component (every name the system
  /// accepts can then be written). Closed when it goes; unused on Windows.
  class Folder {
   public:
    Folder() = default;
    explicit Folder(int descriptor) : descriptor_(descriptor) {}
    ~Folder();  // per system
    Folder(Folder&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    Folder& operator=(Folder&& other) noexcept {
      std::swap(descriptor_, other.descriptor_);
      return *this;
    }
    int get() const { return descriptor_; }

   private:
    int descriptor_ = -1;  ///< -1 for none
  };
  /// Written into a file beside the final name, then moved over it.
  struct Beside {
    Folder folder;                   ///< POSIX: the final name's folder
    std::string final_name;          ///< POSIX: the final name within it
    std::string temporary_name;      ///< the temporary file's name within it; "" while it has none
    std::string temporary;           ///< its whole path; "" while it has none (anonymous)
    bool replaces_existing = false;  ///< a regular file stands at the final name
    unsigned long permissions = 0;   ///< POSIX: permission bits the result gets
    bool set_permissions = true;     ///< POSIX: false when it has them from its creation
    bool gives_owner = false;        ///< POSIX: the result gets the owner below
    unsigned long owner = 0;         ///< POSIX: the replaced file's user
    unsigned long group = 0;         ///< POSIX: and group
    unsigned long keep_attributes = 0;  ///< Windows: attributes the replaced file had
  };
  /// Written into the final name itself: a device or a FIFO.
  struct InPlace {
    bool created = false;  ///< nothing stood there: the output made the file
  };
  /// A file that is a standard stream of the tool: the result waits in a
  /// staging file and is copied over the file only at commit().
  struct Held {};
  using Strategy = std::variant<std::monostate, Beside, InPlace, Held>;

  void reset();
  bool refuse(int error_number);
  bool refuse_unsafe(int error_number);
  void start(OwnedFile stream, const std::string& final_path, Strategy strategy);
  bool open_in_place(const std::string& path, bool creates);
  bool open_held_in_place(const std::string& path);
  bool copy_held_into_place();
  bool abandon_beside(Beside& beside, bool keep_partial);
  // Closes the stream and gives a file written beside its final name that
  // name; per system. Sets placing_failed_ on a failure other than a write.
  bool move_into_place(Beside& beside);
  // Moves the named temporary file over the final name; per system.
  bool rename_temporary(const Beside& beside);
  // Removes the named temporary file, if any; per system.
  static void remove_temporary(const Beside& beside);
  // Removes a file that this output made in place; per system.
  static void remove_path(const std::string& path);

  Strategy strategy_;             ///< how the result reaches its name; monostate when closed
  OwnedFile stream_;              ///< what is written; empty when closed
  std::string final_path_;        ///< where the result goes, links followed
  std::string refusal_;           ///< see refusal()
  bool had_other_links_ = false;  ///< see had_other_links()
  LeftBehind left_behind_;        ///< see staging_left_behind()
  bool placing_failed_ = false;   ///< see placing_failed()
  RemovableWatch removable_;      ///< what an interruption removes while the output is open
};
