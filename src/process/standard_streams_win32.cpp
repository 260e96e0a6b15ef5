// Windows: nothing to do. The runtime keeps descriptors 0, 1 and 2 for the
// standard streams even when the process has no standard handle for them
// (they stay marked open, over no handle), so a file the tool opens always
// gets a number and a handle of its own. Reads from a missing standard
// input fail, which the dialogue takes for the end of input, and writes to a
// missing output or error go nowhere.
#include "process/standard_streams.h"

#include <windows.h>  // GetStdHandle, GetFileType

#include "fs/files_win32.h"

StandardStreamsResult open_missing_standard_streams() {
  return StandardStreamsResult{};
}

bool is_standard_stream(const FileIdentity& file, unsigned which) {
  const struct {
    unsigned bit;
    DWORD handle;
  } streams[] = {{STANDARD_INPUT, STD_INPUT_HANDLE},
                 {STANDARD_OUTPUT, STD_OUTPUT_HANDLE},
                 {STANDARD_ERROR, STD_ERROR_HANDLE}};
  for (const auto& stream : streams) {
    if ((which & stream.bit) == 0) {
      continue;
    }
    // Only a file on disk has an identity to compare; a console or a pipe
    // is never a file at an output's name.
    const HANDLE handle = GetStdHandle(stream.handle);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
        GetFileType(handle) == FILE_TYPE_DISK && same_file(identity_of_handle(handle), file)) {
      return true;
    }
  }
  return false;
}
