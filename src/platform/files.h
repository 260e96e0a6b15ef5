// File services that differ between systems: staging files, 64-bit
// positioning, telling whether two names lead to the same file, and writing
// an output so that a failure never costs the file that stood at its name.
// One implementation per platform (files_posix.cpp, files_win32.cpp), and
// the part of OutputFile that every system shares (output_file.cpp);
// nothing else needs to know which one is in use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// Opens an anonymous staging file for update in binary mode, in the
/// temporary folder ($TMPDIR when set and not empty, otherwise /tmp; on
/// Windows the user's temporary folder). It has no name, or loses it at
/// once, so it vanishes when closed and when the process ends, however it
/// ends. Returns null (and leaves errno set) when it cannot be created.
std::FILE* open_staging_file();

/// Positions @p stream like fseek, with a 64-bit offset. Returns true on success.
bool seek_stream(std::FILE* stream, std::int64_t offset, int whence);

/// The position of @p stream like ftell, as a 64-bit value; -1 on failure.
std::int64_t tell_stream(std::FILE* stream);

/// The length of @p stream, which is left where it stood; -1 on failure.
inline std::int64_t stream_length(std::FILE* stream) {
  const std::int64_t here = tell_stream(stream);
  if (here < 0 || !seek_stream(stream, 0, SEEK_END)) {
    return -1;
  }
  const std::int64_t length = tell_stream(stream);
  return seek_stream(stream, here, SEEK_SET) ? length : -1;
}

/// True when @p stream can be positioned: a file on disk, not a pipe, a FIFO
/// or a terminal. Asks the system without moving the stream or touching its
/// buffer.
bool stream_is_seekable(std::FILE* stream);

/// Identity of a file as the system knows it, independent of the name used.
struct FileIdentity {
  bool known = false;        ///< false when the file could not be examined
  std::uint64_t volume = 0;  ///< device or volume serial number
  std::uint64_t index = 0;   ///< inode or file index on that volume
  bool regular = false;      ///< a plain file on disk: no directory, device or FIFO
};

/// The identity of the file behind an open stream.
FileIdentity identity_of_stream(std::FILE* stream);

/// The identity of the file that @p path names; unknown when it does not exist.
FileIdentity identity_of_path(const std::string& path);

/// True when both identities are known and name the same file.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// The characters that separate directories in a path on this system.
const char* path_separators();

/// Whether @p stream is an interactive terminal (on Windows: a console).
bool stream_is_terminal(std::FILE* stream);

/// The path that a line typed at the output prompt names. On POSIX the line
/// exactly as typed; on Windows without one pair of double quotes around
/// it, which no Windows name can hold.
std::string typed_output_path(const std::string& line);

/// Text of OutputFile::refusal() for a name that leads to the input itself.
constexpr const char* REFUSAL_IS_INPUT = "is the input file";

/// An output on its way to its final name. Unpacking and packing write
/// through it alike.
///
/// A regular file is written beside its final name (without any name at all
/// where the system allows) and moved over it in one step by commit(), so an
/// existing file is never seen half written and stays as it was when the
/// output is abandoned. A link at the name is written through: the file it
/// leads to is the one replaced, and the link stays. A replaced file keeps
/// its permission bits; a new one gets the user's default permissions.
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
/// An output that goes without commit() is abandoned, and nothing kept.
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

  /// The stream to write, open for writing in binary mode; null when closed.
  std::FILE* stream() const { return stream_; }

  /// Why the last open() refused the name: the system's text for the error
  /// ("No such file or directory") or REFUSAL_IS_INPUT.
  const std::string& refusal() const { return refusal_; }

  /// The name an interruption may remove while the output is open: a named
  /// temporary file, or a file that open() created itself in place; "" when
  /// there is nothing to remove (a temporary file without a name, a file that
  /// stood there before, a device). Never names anything but a regular file
  /// made by this output.
  const std::string& removable_path() const { return removable_; }

  /// True when a regular file stood at the name and will stay exactly as it
  /// was unless commit() replaces it.
  bool replaces_existing() const { return replaces_existing_; }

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
  void reset();
  bool refuse(int error_number);
  bool open_in_place(const std::string& path, const std::string& created_path);
  bool open_held_in_place(const std::string& path);
  bool copy_held_into_place();
  // Closes the stream and gives the result its final name; per system.
  bool move_into_place();
  // Moves the named temporary file, if any, over the final name; per system.
  bool rename_temporary();
  // Removes a file that this output made; per system.
  static void remove_path(const std::string& path);

  bool active_ = false;             ///< opened, and neither committed nor abandoned
  std::FILE* stream_ = nullptr;     ///< what is written; null when closed
  std::string final_path_;          ///< where the result goes, links followed
  std::string temporary_path_;      ///< the named temporary file, or ""
  std::string removable_;           ///< see removable_path()
  std::string refusal_;             ///< see refusal()
  bool anonymous_ = false;          ///< the temporary file has no name yet
  bool in_place_ = false;           ///< written into the final file itself
  bool created_in_place_ = false;   ///< in place, and nothing stood there before
  bool held_ = false;               ///< in place, the result held in a staging file until commit
  bool replaces_existing_ = false;  ///< see replaces_existing()
};

/// Switches @p stream (standard input or output) to binary mode where the
/// system tells text from binary; elsewhere does nothing.
void use_binary_mode(std::FILE* stream);
