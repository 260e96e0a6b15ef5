// Small helpers over the system's file calls that the POSIX file layer
// shares (POSIX only: included by the POSIX file layer, never by shared
// code).
#pragma once

#include <cerrno>
#include <string>

/// Runs @p call again for as long as a signal cuts it short (-1 with EINTR).
/// Never for close(), which on Linux has closed the descriptor by then.
template <typename Call>
auto retrying(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) {
      return result;
    }
  }
}

/// Creates a new file, open for reading and writing, under a fresh name
/// beginning with @p prefix in the folder open as @p folder, and stores that
/// name (without the folder) in @p name. Returns the descriptor, or -1
/// (errno set).
int create_named_file(int folder, const char* prefix, std::string& name);

/// Removes @p name from the folder open as @p folder; false (errno set) if
/// it could not.
bool remove_name(int folder, const std::string& name);

/// The directory part of @p path with its trailing separator, or "" for a
/// name in the current directory.
std::string directory_of(const std::string& path);

/// A fresh name, ".tavrelo-PID-N", under which a finished file is linked in
/// beside its final name for the moment before it is renamed over it: the
/// one name a killed run may leave behind.
std::string fresh_link_name();
