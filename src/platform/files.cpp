// What every system's file layer shares.
#include "platform/files.h"

std::int64_t stream_length(std::FILE* stream) {
  const std::int64_t here = tell_stream(stream);
  if (here < 0 || !seek_stream(stream, 0, SEEK_END)) {
    return -1;
  }
  const std::int64_t length = tell_stream(stream);
  // If the old position cannot be restored, the length is withheld and the stream stays moved.
  return seek_stream(stream, here, SEEK_SET) ? length : -1;
}

// Unexamined files all hold volume 0 and index 0, so without the known flags they would match.
bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}
