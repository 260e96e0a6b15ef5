// A folder of outputs that an interruption must take away: one being made
// under a temporary name, and the one it replaces while that is set aside.
// Beside RemovableWatch, which names a single file: a folder is removed
// file by file, by the names the run made in it, and then the folder
// itself, all with calls that a signal handler may make. Shared state in
// removable_folder.cpp; the system calls in interrupts_posix.cpp and
// interrupts_win32.cpp.
#pragma once

#include <mutex>
#include <string>
#include <vector>

/// Names, while it lives, the folder that an interruption of the run must
/// take away, and the files in it: the names of the files are kept packed
/// together, a few bytes each, for folders of a million files. One folder a watch: a new watch
/// takes the place of its last; the watches of extractions running at once are all kept, and the
/// files of one folder may be added from several threads.
class RemovableFolder {
 public:
  RemovableFolder() = default;
  ~RemovableFolder() { clear(); }
  RemovableFolder(const RemovableFolder&) = delete;
  RemovableFolder& operator=(const RemovableFolder&) = delete;

  /// From now on an interruption removes the files of @p folder named by
  /// add(), and then the folder itself unless @p keep_folder (a folder that
  /// stood empty before the run, which is left as it was).
  void watch(const std::string& folder, bool keep_folder);
  /// @p name, a file in the folder, is removed by an interruption too.
  /// Called before the file is made: a name that holds nothing yet costs
  /// nothing to remove.
  void add(const std::string& name);
  /// The folder that stood at @p name is now (or is about to be) set aside
  /// as @p aside, holding @p files: an interruption first gives it its
  /// name back, and where the name is taken already (the new folder is in
  /// place) removes it instead, so that one of the two stands whole.
  void set_aside(const std::string& aside, const std::string& name,
                 const std::vector<std::string>& files);
  /// Nothing is to be removed any more.
  void clear();

 private:
  bool watching_ = false;  ///< this watch set what the handler sees
  int slot_ = -1;          ///< the slot the handler reads it from
  std::string folder_;     ///< the folder watched
  std::mutex adding_;      ///< add() from several threads, one at a time
};

/// Takes away what a RemovableFolder names; called by the interrupt
/// handling after the watched file is removed, in a signal handler.
void remove_watched_folder();

// ---- Supplied by each system's interrupt handling ---------------------------

/// @p path made ready for the calls below (the system's own form of the
/// name, allocated now: the handler may not allocate). Null when it cannot.
void* prepared_path(const std::string& path);
/// Removes the file at a prepared path; the result does not matter.
void remove_prepared_file(const void* path);
/// Removes the empty folder at a prepared path; the result does not matter.
void remove_prepared_folder(const void* path);
/// Renames @p from to @p to where nothing stands at @p to but an empty
/// folder; true when it did.
bool rename_prepared(const void* from, const void* to);

// ---- Supplied by each system's removable_folder_*.cpp ----------------------

/// Removes the file @p name (as add() was given it) in the folder at the
/// prepared path @p folder, putting the path together without allocating
/// where the handler is a signal handler; the result does not matter.
void remove_prepared_file_in(const void* folder, const char* name);
