// The benchmark's own small file helpers: it ends with a message on the
// first failure, as there is nothing to measure without its files.
#pragma once

#include <string>

#include "mixed_data.h"

/// Ends the benchmark with "tavrelo_bench: WHAT" on standard error.
[[noreturn]] void give_up(const std::string& what);

/// Makes the folder @p path unless it is there.
void make_dir(const std::string& path);

/// Everything in the file @p path (nothing when it cannot be read).
Bytes read_file(const std::string& path);

/// Writes @p data as the whole of the file @p path.
void write_file(const std::string& path, const Bytes& data);
