// File services that differ between systems: staging files, 64-bit
// positioning, telling whether two names lead to the same file, and writing a
// file under a temporary name beside its final one. One implementation per
// platform (files_posix.cpp, files_win32.cpp); nothing else needs to know
// which one is in use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// Opens an anonymous staging file for update in binary mode. It is removed
/// when closed and when the process ends, however it ends. Returns null (and
/// leaves errno set) when it cannot be created.
std::FILE* open_staging_file();

/// Positions @p stream like fseek, with a 64-bit offset. Returns true on success.
bool seek_stream(std::FILE* stream, std::int64_t offset, int whence);

/// The position of @p stream like ftell, as a 64-bit value; -1 on failure.
std::int64_t tell_stream(std::FILE* stream);

/// True when @p stream can be positioned: a file on disk, not a pipe, a FIFO
/// or a terminal. Asks the system without moving the stream or touching its
/// buffer.
bool stream_is_seekable(std::FILE* stream);

/// Identity of a file as the system knows it, independent of the name used.
struct FileIdentity {
  bool known = false;        ///< false when the file could not be examined
  std::uint64_t volume = 0;  ///< device or volume serial number
  std::uint64_t index = 0;   ///< inode or file index on that volume
};

/// The identity of the file behind an open stream.
FileIdentity identity_of_stream(std::FILE* stream);

/// The identity of the file that @p path names; unknown when it does not exist.
FileIdentity identity_of_path(const std::string& path);

/// True when both identities are known and name the same file.
bool same_file(const FileIdentity& a, const FileIdentity& b);

/// The characters that separate directories in a path on this system.
const char* path_separators();

/// Opens @p path for update in binary mode, created or emptied as fopen's
/// "wb+" does, in a way that lets the interrupt handling remove it while it
/// is still open. Returns null (errno set) when it cannot be opened.
std::FILE* open_output_file(const std::string& path);

/// Opens a new file for update in binary mode in the directory of
/// @p final_path, under a unique name that is stored in @p temporary_path, so
/// that the finished result can be moved over @p final_path in one step.
/// Refuses (returns null with errno set) when @p final_path names something
/// that could not be replaced by a file: a directory or a file without write
/// access.
std::FILE* open_replacement_file(const std::string& final_path, std::string& temporary_path);

/// Moves the closed file @p temporary_path over @p final_path in one step.
/// Returns true on success; on failure errno is set and nothing is moved.
bool commit_replacement_file(const std::string& temporary_path, const std::string& final_path);

/// Removes the file @p path, if it exists; failures are ignored.
void remove_file(const std::string& path);

/// Switches @p stream (standard input or output) to binary mode where the
/// system tells text from binary; elsewhere does nothing.
void use_binary_mode(std::FILE* stream);
