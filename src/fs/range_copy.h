// Copying a run of bytes from a file read where it lies to the end of an
// output being written front to back: the unchanged bytes of an image that
// is written anew around a few changed pieces. Where the system can copy
// between two files itself (Linux's copy_file_range) the bytes never pass
// through the tool; elsewhere they are read and written in pieces. One
// implementation per system (range_copy_linux.cpp, range_copy_other.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

/// Copies @p count bytes of the file under @p from, starting at its offset
/// @p from_offset (its stream's position is not used), to @p to where it
/// stands, and leaves @p to after them. False (errno set, 0 when @p from
/// ended first) when a read or a write fails.
bool copy_range(std::FILE* from, std::uint64_t from_offset, std::FILE* to, std::uint64_t count);
