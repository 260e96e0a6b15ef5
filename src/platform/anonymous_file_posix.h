// Files without a name, where the system has them (POSIX only: included by
// the POSIX file layer, never by shared code). Linux has them
// (anonymous_file_linux.cpp); other systems get named files instead
// (anonymous_file_other.cpp).
#pragma once

#include <string>

/// A new file without a name in @p folder ("" for the current one), open
/// for reading and writing; -1 (errno set) where the system or the file
/// system cannot make one.
int open_anonymous_file(const std::string& folder);

/// The name through which the file open as @p descriptor can be linked
/// into a folder; "" where the system offers none.
std::string descriptor_link(int descriptor);
