// Small helpers over the system's file calls that the POSIX file layer
// shares (POSIX only: included by the POSIX file layer, never by shared
// code).
#pragma once

#include <cerrno>
#include <functional>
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

/// A new file in the folder open as @p folder, open for reading and
/// writing: one without a name where the system and the file system make
/// such files (and, when @p linkable, where it can be given a name later
/// through descriptor_link), else a named one, as create_named_file makes
/// it. @p name is the named file's name, "" for a file without one.
/// @p before_named, when given, runs just before a named file is made: the
/// caller's chance to hold interruptions until it can have the name removed
/// by them. Returns the descriptor, or -1 (errno set).
int create_temporary_file(int folder, const char* prefix, bool linkable, std::string& name,
                          const std::function<void()>& before_named = {});

/// Gives the file that @p source names (links followed: a path, or the name
/// that descriptor_link gives a descriptor) a second name in the folder
/// open as @p folder, a fresh one from fresh_link_name, stored in @p name.
/// @p before_each, when given, runs with each name just before it is tried,
/// as the name may exist from the moment the call is made. False (errno
/// set) when no name could be had.
bool link_under_fresh_name(const std::string& source, int folder, std::string& name,
                           const std::function<void(const std::string&)>& before_each = {});

/// Removes @p name from the folder open as @p folder; false (errno set) if
/// it could not.
bool remove_name(int folder, const std::string& name);

/// Reads the link @p path into @p target, taken up again when a signal cuts
/// the call short; false (errno set) when it cannot be read, or when it is
/// longer than any name the system follows (ENAMETOOLONG).
bool read_link(const std::string& path, std::string& target);

/// The directory part of @p path with its trailing separator, or "" for a
/// name in the current directory.
std::string directory_of(const std::string& path);
