// Windows: nothing to do. The runtime keeps descriptors 0, 1 and 2 for the
// standard streams even when the process has no standard handle for them
// (they stay marked open, over no handle), so a file the tool opens always
// gets a number and a handle of its own. Reads from a missing standard
// input fail, which the dialogue takes for the end of input, and writes to a
// missing output or error go nowhere.
#include "process/standard_streams.h"

StandardStreamsResult open_missing_standard_streams() {
  return StandardStreamsResult{};
}
