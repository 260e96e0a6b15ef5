#include "dialogue/pasted_path.h"

std::string pasted_path(const std::string& line) {
  std::string path = line;
  const std::size_t last = path.find_last_not_of(" \t");
  path.erase(last == std::string::npos ? 0 : last + 1);
  if (path.size() >= 2 && (path.front() == '\'' || path.front() == '"') &&
      path.back() == path.front()) {
    path = path.substr(1, path.size() - 2);
  }
  return path;
}
