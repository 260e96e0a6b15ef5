// The cores the process may run on, as the system says (one implementation
// per system: cores_linux.cpp, cores_win32.cpp, cores_other.cpp).
#pragma once

#include <cstddef>

/// How many cores the process's affinity lets it run on; 0 when the system
/// cannot say.
std::size_t affinity_cores();
