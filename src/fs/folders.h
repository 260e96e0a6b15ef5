// Folders: making one, looking into one, renaming one into place and taking
// one away again, for the outputs that are folders of files rather than a
// single file. One implementation per platform (folders_posix.cpp,
// folders_win32.cpp). Nothing here prints: failures come back as false
// with errno set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// What a name holds.
enum class PathKind {
  Nothing,      ///< no such file
  Link,         ///< a symbolic link (on Windows: any reparse point)
  Folder,       ///< a folder
  Regular,      ///< a plain file
  BlockDevice,  ///< a disk or a partition
  Other,        ///< a pipe, a FIFO, a character device, a socket, ...
};

/// What stands at a name, and where it leads: the one answer to "what is
/// at this path" that every layer asks. Found without opening anything (a
/// FIFO would wait for a writer).
struct PathFacts {
  PathKind kind = PathKind::Nothing;  ///< the name itself, a link at its end not followed
  /// What the name leads to, every link followed: never Link; Nothing where
  /// nothing is there or a link leads nowhere. The same as kind for a name
  /// that is not a link. (Windows tells no block device apart: a disk
  /// opened by its device name has no attributes of its own to ask, and
  /// whatever opens and reports a length is read as a file.)
  PathKind target = PathKind::Nothing;
  /// Why where a link leads could not be examined (an errno); 0 when it
  /// could, and for a name that is not a link.
  int target_error = 0;

  /// Whether a link stands at the name.
  bool link() const { return kind == PathKind::Link; }
};

/// Looks at what @p path names: true with @p facts set when it could be
/// examined (kind Nothing for "no such file"), false (errno set) when the
/// name itself cannot be (EACCES, ENOTDIR, ENAMETOOLONG, EIO, ...).
bool path_facts(const std::string& path, PathFacts& facts);

/// Where the symbolic link @p path leads: its target as the link gives it
/// (on Windows, the whole name of the file it resolves to). False (errno
/// set) when it cannot be read.
bool symbolic_link_target(const std::string& path, std::string& target);

/// Makes the folder @p path, which must not exist yet (EEXIST otherwise).
bool make_folder(const std::string& path);

/// The names in the folder @p path, "." and ".." left out, in no set order.
bool folder_names(const std::string& path, std::vector<std::string>& names);

/// Removes the file @p path (not a folder).
bool remove_file(const std::string& path);

/// Moves the file @p from over the file @p to (or to a name that holds
/// nothing) in one step: the name holds the one or the other throughout.
bool replace_file(const std::string& from, const std::string& to);

/// Removes the empty folder @p path.
bool remove_empty_folder(const std::string& path);

/// Gives the folder @p from the name @p to, which must name nothing (a
/// folder that stands there, even an empty one, is never replaced).
bool rename_folder(const std::string& from, const std::string& to);

/// How exchange_folders went.
enum class Exchange {
  Done,         ///< each name holds the other folder now
  Unsupported,  ///< the system or the file system cannot swap in one step
  Failed,       ///< it could and did not (errno set); nothing moved
};

/// Swaps the folders @p a and @p b in one step, so that each name holds one
/// of the two at every moment: Linux's renameat2 with RENAME_EXCHANGE
/// (folders_exchange_linux.cpp). Unsupported where a file system refuses it
/// (vfat, exFAT, some network and FUSE file systems) and on every other
/// system (folders_exchange_other.cpp): the caller renames one aside and
/// the other in instead.
Exchange exchange_folders(const std::string& a, const std::string& b);

/// The number of this process, for names of its own beside the user's.
std::uint64_t current_process_id();

// ---- Folders of the tool's own beside the user's (folders.cpp) --------------

/// A name beside @p folder (in the folder that holds it, with that folder's
/// path) that nothing holds now: a fresh name of the tool's own
/// (fresh_link_name), for a folder to be made or renamed there. Gives up
/// after NAME_ATTEMPTS names that are all taken (EEXIST), and at once when a
/// name cannot be examined (ENAMETOOLONG, EACCES, ...): false then, errno set.
bool free_name_beside(const std::string& folder, std::string& name);

/// Makes a new, empty folder beside @p folder under a fresh name of the
/// tool's own, stored with its path in @p made. A name that exists by chance
/// is passed over, NAME_ATTEMPTS times at most; false (errno set) when no
/// folder could be made.
bool make_folder_beside(const std::string& folder, std::string& made);

/// Renames the folder @p folder to a fresh name of the tool's own beside
/// it, stored with its path in @p aside. A name that something takes between
/// the look and the rename (another run, another thread) is passed over for
/// the next, NAME_ATTEMPTS times at most. @p before_each, when given, runs
/// with each name just before the rename to it is tried (the caller's
/// chance to tell an interruption where the folder may stand). False (errno
/// set) when it could not be renamed.
bool rename_folder_aside(const std::string& folder, std::string& aside,
                         const std::function<void(const std::string&)>& before_each = {});
