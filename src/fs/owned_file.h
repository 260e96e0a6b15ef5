// Ownership of a stream the tool opens: a FILE* is held by an OwnedFile
// from the moment it is opened, and closed when that goes. A function that
// takes a plain FILE* borrows it and never closes it; one that takes an
// OwnedFile takes the stream over. The standard streams are only ever
// borrowed, so they are never closed.
#pragma once

#include <cstdio>
#include <memory>

/// Closes a stream that the tool opened itself.
struct StreamCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};

/// A stream the tool opened, closed when this goes (without looking at the
/// result: a caller to whom the close matters calls close_owned_file).
using OwnedFile = std::unique_ptr<std::FILE, StreamCloser>;

/// Opens @p path with fopen's @p mode; empty (errno set) on failure.
inline OwnedFile open_owned_file(const char* path, const char* mode) {
  return OwnedFile(std::fopen(path, mode));
}

/// Closes @p file now and says whether the close worked (errno set if not);
/// @p file is empty afterwards. True for an empty @p file.
inline bool close_owned_file(OwnedFile& file) {
  std::FILE* stream = file.release();
  return stream == nullptr || std::fclose(stream) == 0;
}
