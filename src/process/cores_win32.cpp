// Windows: the process's affinity mask.
#include <windows.h>  // GetProcessAffinityMask

#include "process/cores.h"

// Counts the cores as the set bits of the process's mask.
std::size_t affinity_cores() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    return 0;
  }
  std::size_t count = 0;
  // Each pass clears the lowest set bit: binary 1011, 1010, 1000, 0 gives 3.
  for (; process != 0; process &= process - 1) {
    ++count;
  }
  return count;
}
