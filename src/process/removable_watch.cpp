// The names an interruption removes, over each system's interrupt handling
// (watched_path.h): each watch takes a slot of its own while it names a
// file, so that conversions running at once never take each other's place.
#include "process/removable_watch.h"

#include <atomic>

#include "process/watched_path.h"

namespace {

std::atomic<bool> slot_taken[WATCHED_SLOTS];

}  // namespace

int take_slot(std::atomic<bool> (&taken)[WATCHED_SLOTS]) {
  for (int slot = 0; slot < WATCHED_SLOTS; ++slot) {
    bool expected = false;
    if (taken[slot].compare_exchange_strong(expected, true)) {
      return slot;
    }
  }
  return -1;
}

bool RemovableWatch::watch(const std::string& path) {
  if (path.empty()) {
    clear();
    return false;
  }
  if (slot_ < 0) {
    slot_ = take_slot(slot_taken);
    if (slot_ < 0) {
      return false;
    }
  }
  return set_watched_path(slot_, path);
}

void RemovableWatch::clear() {
  if (slot_ >= 0) {
    set_watched_path(slot_, std::string());
    slot_taken[slot_].store(false);
    slot_ = -1;
  }
}
