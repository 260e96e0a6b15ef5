// Reading files to check them (their CRC-32 where they lie, a small text
// file whole) and the names of folders. Shared by extraction and rebuilding.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

/// The CRC-32 of the first @p length bytes of @p file, read where they lie;
/// false (errno set, 0 for a file that ended early) when they cannot all be
/// read. @p read, when given, is told the bytes read so far after each piece
/// (progress_read, for the long reads that a person waits for).
bool crc_of(std::FILE* file, std::uint64_t length, std::uint32_t& crc,
            void (*read)(std::uint64_t) = nullptr);

/// The most that read_small_file reads unless asked otherwise.
constexpr std::size_t SMALL_FILE_MOST = std::size_t{64} << 20;

/// Reads the whole file @p path into @p text; false (errno set) when it
/// cannot be opened or read, or holds more than @p most bytes (EFBIG). Only
/// a regular file is read, and nothing waits: a symbolic link, a FIFO, a
/// device or a folder at the name is refused (EINVAL, and @p not_plain,
/// when given, set true; see open_plain_file).
bool read_small_file(const std::string& path, std::string& text, std::size_t most = SMALL_FILE_MOST,
                     bool* not_plain = nullptr);

/// @p folder without the separators that end it ("parts/" is "parts").
std::string trimmed(const std::string& folder);

/// What stands before the last part of @p folder: "" for a name in the
/// current folder, else the parent's path with its separator.
std::string parent_prefix(const std::string& folder);

/// Whether @p parent + @p name reaches through a symbolic link at any of
/// @p name's parts, the last included: @p clean is false when it does.
/// False (errno set) when a part cannot be examined.
bool passes_no_link(const std::string& parent, const std::string& name, bool& clean);
