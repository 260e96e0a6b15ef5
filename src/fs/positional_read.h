// Reading a file at any offset without moving through it: for inputs that
// are read where they lie, a piece here and a piece there, rather than front
// to back (an image and the containers inside it). One implementation per
// platform (positional_read_posix.cpp, positional_read_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// The length of the file under @p stream when it can be read at any
/// offset: a regular file that reports a length, or a block device. -1 for
/// anything else (a pipe, a FIFO, a terminal, a character device, a folder,
/// a file that reports 0 bytes as /proc's do), which is to be read front to
/// back instead. Leaves the stream where it stands.
std::int64_t positional_length(std::FILE* stream);

/// Reads up to @p length bytes at @p offset of the file under @p stream
/// into @p buffer, without using the stream's position or its buffer. A
/// read cut short by a signal or coming back short goes on where it
/// stopped, so fewer bytes come back only at the file's end.
/// @return the bytes read, or -1 (errno set).
std::int64_t read_at(std::FILE* stream, std::uint64_t offset, unsigned char* buffer,
                     std::size_t length);
