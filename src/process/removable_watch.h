// The file an interruption must remove: the file layer's own link to the
// interrupt handling, used by OutputFile alone (removable_watch.cpp, over
// each system's interrupt handling).
#pragma once

#include <string>

/// Names, while it lives, the one file that an interruption of the run must
/// remove (an output being written, which would be left incomplete). A run
/// writes one output at a time, so a new name takes the place of the last.
class RemovableWatch {
 public:
  RemovableWatch() = default;
  ~RemovableWatch() { clear(); }
  RemovableWatch(const RemovableWatch&) = delete;
  RemovableWatch& operator=(const RemovableWatch&) = delete;

  /// From now on an interruption removes @p path ("" for nothing).
  void watch(const std::string& path);
  /// Nothing is to be removed any more (the file is finished or gone).
  void clear();

 private:
  bool watching_ = false;  ///< this watch set the name the handler sees
};
