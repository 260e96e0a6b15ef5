// Buffered streams over descriptors that the POSIX file layer opened itself
// (POSIX only: included by the POSIX file layer, never by shared code).
// Where the system lets a stream be built on calls of our own (Linux with
// glibc, descriptor_stream_linux.cpp), every read, write, seek and close of the
// tool's files goes through read(2), write(2), lseek(2) and close(2) as the
// program calls them: a read or write cut short by a signal is taken up
// again, a short count goes on where it stopped, and a fault injected at
// those calls (tests/faults) reaches the shipped program. Elsewhere
// (descriptor_stream_other.cpp) the stream is fdopen's.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fs/owned_file.h"

/// A buffered stream in binary mode over @p descriptor, opened with fopen's
/// @p mode ("rb", "wb", "wb+"). The stream owns the descriptor and closes it
/// when it is closed; fileno() gives it, as for any stream. On failure the
/// descriptor is closed too and the stream is empty (errno set).
OwnedFile stream_over_descriptor(int descriptor, const char* mode);

/// A buffered stream in binary mode for reading the @p length bytes of the
/// file open as @p descriptor that begin at @p offset (see open_slice), at
/// the first of them, with a position of its own: read with pread(2), so
/// that the descriptor's own offset is never used. The stream owns the
/// descriptor, as above; on failure it is closed and the stream is empty
/// (errno set).
OwnedFile slice_over_descriptor(int descriptor, std::uint64_t offset, std::uint64_t length);
