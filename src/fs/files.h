// File services that differ between systems: staging files, 64-bit
// positioning, telling whether two names lead to the same file, terminals
// and binary mode. One implementation per platform (files_posix.cpp,
// files_win32.cpp) and what they share (files.cpp); nothing else needs to
// know which one is in use. Nothing here prints: failures come back as
// values, with errno set.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fs/owned_file.h"

/// A named file of the tool's own (a staging file, or a temporary file
/// beside an output) whose name could not be taken away again.
struct LeftBehind {
  std::string path;      ///< the file, as a message names it; "" for none
  int error_number = 0;  ///< why removing its name failed
};

/// Opens an anonymous staging file for update in binary mode, in the
/// temporary folder ($TMPDIR when set and not empty, otherwise /tmp; on
/// Windows the user's temporary folder). It has no name, or loses it at
/// once, so it vanishes when closed and when the process ends, however it
/// ends. Empty (errno set) when it cannot be created. Where the system has
/// no files without a name and the name of the new file cannot be removed,
/// the file is used all the same and @p left_behind (when given) says which
/// file stays in the temporary folder, and why.
OwnedFile open_staging_file(LeftBehind* left_behind = nullptr);

/// Opens the file @p path for reading in binary mode, through the file
/// layer's own calls. Empty (errno set) when it cannot be opened.
OwnedFile open_input_file(const std::string& path);

/// Opens @p path for reading in binary mode only when it is a regular file
/// itself, without waiting for anything: a symbolic link at the name is not
/// followed, and a FIFO (opened without waiting for a writer), a device, a
/// folder or anything else that is not a plain file on disk is refused.
/// Empty when it cannot be opened (errno set) or is refused (errno EINVAL,
/// and @p not_plain, when given, set true).
OwnedFile open_plain_file(const std::string& path, bool* not_plain = nullptr);

/// Each system's half of open_plain_file: the file opened, or empty with
/// @p refused set when what stands at @p path is no plain file (errno set
/// when it is not). Called by open_plain_file alone.
OwnedFile open_if_plain(const std::string& path, bool& refused);

/// A stream for reading the @p length bytes of the file open as @p file
/// that begin at its byte @p offset, at the first of them: the same file,
/// never opened again by name (whatever has since been renamed over the
/// name), with a position of its own, so that several can be read at once
/// on threads of their own. Nothing past the @p length bytes is to be asked
/// of it (where the system lets a stream be built on calls of our own it
/// ends there). Empty (errno set) when it cannot be had.
OwnedFile open_slice(std::FILE* file, std::uint64_t offset, std::uint64_t length);

/// A stream of its own over standard input, read through the file layer's
/// own calls like any input (a second descriptor of it, which closing the
/// stream closes; standard input itself stays open). Empty where the
/// system's own stream is to be read instead.
OwnedFile open_standard_input_stream();

/// The folder in which open_staging_file makes its files, as a message
/// names it (without a trailing separator); "" when the system names none.
std::string staging_folder();

/// Positions @p stream like fseek, with a 64-bit offset. Returns true on success.
bool seek_stream(std::FILE* stream, std::int64_t offset, int whence);

/// The position of @p stream like ftell, as a 64-bit value; -1 on failure.
std::int64_t tell_stream(std::FILE* stream);

/// A count for copy_bytes: everything up to the end of the source.
constexpr std::int64_t COPY_TO_END = -1;

/// How a copy ended.
enum class CopyEnd {
  Done,         ///< all that was asked for
  ReadFailed,   ///< a read failed (error_number), or the source ended first (0)
  WriteFailed,  ///< a write was short or set the destination's error indicator
};

/// What copy_bytes did.
struct CopyResult {
  CopyEnd end = CopyEnd::Done;
  int error_number = 0;      ///< errno of the failure; 0 for a source that ended early
  std::uint64_t copied = 0;  ///< bytes written to @p to
};

/// The one copy loop of the tool: copies exactly @p count bytes of @p from,
/// from where it stands, to @p to, or all of it to its end for COPY_TO_END,
/// a block at a time, without holding more of the file. The bytes of a read
/// that fails part way are still written; what was written may still sit
/// in @p to's buffer. @p progress, when given, is told the bytes read so
/// far after each read.
CopyResult copy_bytes(std::FILE* from, std::FILE* to, std::int64_t count,
                      void (*progress)(std::uint64_t bytes_read) = nullptr);

/// Copies @p from, from where it stands to its end, to @p to (copy_bytes to
/// the end). False (errno set) when a read fails or a write is short.
bool copy_to_end(std::FILE* from, std::FILE* to);

/// True when @p stream is a file on disk whose length can be measured and
/// which can be read again from its start: not a pipe, a FIFO, a terminal or
/// a device (which "measure" 0 bytes however much they give), nor a file
/// that reports no length at all (as /proc's files do, which give bytes all
/// the same). What is not is read to its end, as a pipe is. Asks the system
/// without moving the stream or touching its buffer.
bool stream_is_seekable(std::FILE* stream);

/// Identity of a file as the system knows it, independent of the name used.
struct FileIdentity {
  bool known = false;        ///< false when the file could not be examined
  std::uint64_t volume = 0;  ///< device or volume serial number
  std::uint64_t index = 0;   ///< inode or file index on that volume
  bool regular = false;      ///< a plain file on disk: no directory, device or FIFO
  /// A regular file that reports a length: that length, which can be read
  /// without measuring again. -1 for anything else: a device, a FIFO, or a
  /// file that reports 0 bytes (as /proc's files do, which give bytes all
  /// the same), each of which is read to its end.
  std::int64_t measured_length = -1;
  std::uint64_t links = 0;  ///< the names the file has (hard links); 0 where unknown
};

/// The identity of the file behind an open stream.
FileIdentity identity_of_stream(std::FILE* stream);

/// The identity of the file that @p path names; unknown when it does not
/// exist or cannot be examined.
FileIdentity identity_of_path(const std::string& path);

/// Looks at what @p path names: true with @p identity set when a file is
/// there, true with @p identity unknown when nothing is ("no such file"),
/// false (errno set) when the name cannot be examined (EIO, EACCES, ...):
/// then nobody can tell whether a file would be replaced.
bool examine_path(const std::string& path, FileIdentity& identity);

/// The directory part of @p path with its trailing separator, or "" for a
/// name in the current directory. Per system.
std::string directory_of(const std::string& path);

/// A key that every name of one file shares, for telling whether two names
/// lead to one file before it exists: the file's identity where it exists,
/// else its folder's identity and its last component.
std::string file_key(const std::string& path);

/// True when both identities are known and name the same file.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// The characters that separate directories in a path on this system.
const char* path_separators();

/// Whether @p stream is open on a folder (which POSIX lets fopen open for
/// reading, every read then failing).
bool stream_is_directory(std::FILE* stream);

/// Whether @p stream is an interactive terminal (on Windows: a console).
bool stream_is_terminal(std::FILE* stream);

/// Switches @p stream (standard input or output) to binary mode where the
/// system tells text from binary; elsewhere does nothing.
void use_binary_mode(std::FILE* stream);
