// The name an interruption removes, over each system's interrupt handling
// (watched_path.h).
#include "process/removable_watch.h"

#include "process/watched_path.h"

void RemovableWatch::watch(const std::string& path) {
  watching_ = set_watched_path(path);
}

void RemovableWatch::clear() {
  if (watching_) {
    set_watched_path(std::string());
    watching_ = false;
  }
}
