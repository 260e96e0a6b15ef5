// Files without a name, where the system has them, and the folders they are
// made in (POSIX only: included by the POSIX file layer, never by shared
// code). Linux has them (anonymous_file_linux.cpp); other systems get named
// files instead (anonymous_file_other.cpp).
#pragma once

#include <string>

/// Opens @p folder ("" for the current one) as a descriptor through which
/// files are made, linked and renamed relative to it, so that a name is only
/// ever as long as one component; -1 (errno set) when it cannot be opened.
/// Needs no read access to the folder where the system allows.
int open_folder(const std::string& folder);

/// A new file without a name in the folder open as @p folder, open for
/// reading and writing; -1 (errno set) where the system or the file system
/// cannot make one.
int open_anonymous_file(int folder);

/// The name through which the file open as @p descriptor can be linked
/// into a folder; "" where the system offers none.
std::string descriptor_link(int descriptor);
