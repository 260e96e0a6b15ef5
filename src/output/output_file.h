// An output on its way to its final name: unpacking and packing both write
// through it, so that a failure never costs the file that stood at the name.
// Every decision is output_file.cpp's, the same on every system; each
// system's file (output_file_posix.cpp, output_file_win32.cpp) only tells
// what stands at a name, makes a temporary file beside it, and moves,
// removes or opens files as it is asked.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "fs/files.h"
#include "fs/owned_file.h"
#include "process/interrupts.h"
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

  /// A named temporary file beside the final name ("FOLDER/.tavrelo-...")
  /// that open(), commit() or abandon() could not remove again, and why
  /// (empty path when none): it stays in the output's folder. Where the
  /// system makes files without a name there is none to remove, unless a
  /// commit failed after linking the result in. Kept until the next open().
  const LeftBehind& temporary_left_behind() const { return temporary_left_behind_; }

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

  /// What stands at an output's name, as the system tells it.
  struct NameFacts {
    bool exists = false;       ///< a file is there (for a link, where it leads)
    bool link = false;         ///< the name is a symbolic link, or another link the system follows
    bool directory = false;    ///< the file is a folder
    bool regular = false;      ///< a file on disk that can be replaced beside itself
    FileIdentity identity;     ///< the file's; unknown where nothing is or it cannot be told
    bool other_links = false;  ///< the file has names besides this one
    int write_error = 0;       ///< why the file may not be written (an errno); 0 when it may
    unsigned long permissions = 0;  ///< POSIX: its permission bits
    bool gives_owner = false;       ///< POSIX: it belongs to another user or group
    unsigned long owner = 0;        ///< POSIX: its user
    unsigned long group = 0;        ///< POSIX: and group
    unsigned long attributes = 0;   ///< Windows: the attributes a replacement keeps
    std::string resolved;           ///< Windows: the file a link leads to, found while looking
    int resolve_error = 0;          ///< Windows: why it could not be found (an errno)
  };
  /// How make_temporary went.
  enum TemporaryMade {
    TEMPORARY_MADE,  ///< the stream is open on the temporary file
    NO_FOLDER,       ///< the final name's folder cannot be used (errno set)
    NO_TEMPORARY,    ///< no file can be made beside the final name (errno set)
    NO_STREAM,  ///< a file was made, but no stream over it (errno set; a named one is still there)
  };

  void reset();
  bool refuse(int error_number);
  bool refuse_unsafe(int error_number);
  void start(OwnedFile stream, const std::string& final_path, Strategy strategy);
  bool open_in_place(const std::string& path, bool creates);
  bool open_held_in_place(const std::string& path);
  bool copy_held_into_place();
  bool abandon_beside(Beside& beside, bool keep_partial);
  // Removes the named temporary file, if any, and keeps the name that
  // cannot be removed for temporary_left_behind().
  void discard_temporary(const Beside& beside);

  // ---- What each system provides (output_file_posix.cpp, output_file_win32.cpp)
  // Looks at what stands at @p path; false (errno set) when nobody can tell
  // (the name cannot be examined), true with nothing there for "no such file".
  static bool look_at_name(const std::string& path, NameFacts& at);
  // The name of the file that the link @p path leads to, every link on the
  // way followed, beside which that file is replaced; where nothing is there
  // (@p at.exists false), the name that would be created. False (errno set)
  // when the link cannot be followed.
  static bool follow_link(const std::string& path, const NameFacts& at, std::string& followed);
  // Makes the file that the result is written into beside @p final_path, and
  // a stream over it; fills @p beside's system part. Calls @p held.hold()
  // before a named file is made, so that no interruption can act until the
  // caller has the name watched.
  static TemporaryMade make_temporary(const std::string& final_path, Beside& beside,
                                      OwnedFile& stream, InterruptsHeld& held);
  // Opens @p path for writing where it stands (creating it, and failing if
  // anything is there, with @p creates; emptying a file on disk otherwise);
  // empty (errno set) on failure, with nothing created.
  static OwnedFile open_name_in_place(const std::string& path, bool creates);
  // Closes the stream and gives a file written beside its final name that
  // name. Sets placing_failed_ on a failure other than a write.
  bool move_into_place(Beside& beside);
  // Moves the named temporary file over the final name.
  bool rename_temporary(const Beside& beside);
  // Removes the named temporary file, if any; false (errno set) when it
  // could not.
  static bool remove_temporary(const Beside& beside);
  // Removes a file that this output made in place.
  static void remove_path(const std::string& path);

  Strategy strategy_;                 ///< how the result reaches its name; monostate when closed
  OwnedFile stream_;                  ///< what is written; empty when closed
  std::string final_path_;            ///< where the result goes, links followed
  std::string refusal_;               ///< see refusal()
  bool had_other_links_ = false;      ///< see had_other_links()
  LeftBehind left_behind_;            ///< see staging_left_behind()
  LeftBehind temporary_left_behind_;  ///< see temporary_left_behind()
  bool placing_failed_ = false;       ///< see placing_failed()
  RemovableWatch removable_;          ///< what an interruption removes while the output is open
};
