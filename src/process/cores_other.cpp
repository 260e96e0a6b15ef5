// Systems without an affinity call: the caller asks the standard library.
#include "process/cores.h"

std::size_t affinity_cores() {
  return 0;
}
