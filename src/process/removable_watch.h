// The file an interruption must remove: the file layer's own link to the
// interrupt handling, used by OutputFile alone (removable_watch.cpp, over
// each system's interrupt handling).
#pragma once

#include <string>

/// Names, while it lives, a file that an interruption of the run must
/// remove (an output being written, which would be left incomplete). Each
/// watch names one file at a time, so a new name takes the place of its
/// last; the watches of conversions running at once (-j) are all kept.
class RemovableWatch {
 public:
  RemovableWatch() = default;
  ~RemovableWatch() { clear(); }
  RemovableWatch(const RemovableWatch&) = delete;
  RemovableWatch& operator=(const RemovableWatch&) = delete;

  /// From now on an interruption removes @p path ("" for nothing). False
  /// when it cannot be watched (no memory, or every slot taken).
  bool watch(const std::string& path);
  /// Nothing is to be removed any more (the file is finished or gone).
  void clear();

 private:
  int slot_ = -1;  ///< the slot this watch holds; -1 for none
};
