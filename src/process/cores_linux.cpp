// Linux: the affinity mask, which taskset, cgroups and containers narrow.
#include <sched.h>  // sched_getaffinity, CPU_COUNT

#include "process/cores.h"

std::size_t affinity_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
    return 0;
  }
  const int count = CPU_COUNT(&cores);
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}
