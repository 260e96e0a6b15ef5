#include "process/removable_folder.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "process/watched_path.h"

namespace {

// A prepared path, in a list that only ever grows at its head: the handler
// walks it from whatever head it sees, and each node it reaches is whole.
struct Node {
  void* path;
  Node* next;
};

// What the handler sees. The main thread changes each pointer in one
// store; the nodes are never freed while a watch lives (nor after, on a
// system whose handler runs beside the main thread: a run watches few
// folders, so little is kept).
struct Watched {
  std::atomic<void*> folder{nullptr};  // removed once its files are gone
  std::atomic<Node*> files{nullptr};
  std::atomic<void*> aside{nullptr};  // the folder set aside, and its name
  std::atomic<void*> aside_name{nullptr};
  std::atomic<Node*> aside_files{nullptr};
};

// One for each folder being made at once: extractions of several images
// running at once (-j) watch a folder each.
Watched watched_folders[WATCHED_SLOTS];
std::atomic<bool> slot_taken[WATCHED_SLOTS];

// Everything made for the handler, kept to the end of the run: nothing is
// freed that the handler might still be reading, and nothing is lost.
// Containers of one image written at once add their names from several
// threads: the list of what is kept takes one at a time.
std::vector<Node*>& kept_nodes() {
  static auto* nodes = new std::vector<Node*>();
  return *nodes;
}
std::mutex& kept_lock() {
  static std::mutex lock;
  return lock;
}

Node* push(Node* head, const std::string& path) {
  void* prepared = prepared_path(path);
  if (prepared == nullptr) {
    return head;
  }
  Node* node = new Node{prepared, head};
  const std::lock_guard<std::mutex> held(kept_lock());
  kept_nodes().push_back(node);
  return node;
}

// Puts a node for @p path at the head of @p list, which other threads may
// push onto at the same moment; the handler sees the old head or the new.
void push_shared(std::atomic<Node*>& list, const std::string& path) {
  Node* const node = push(nullptr, path);
  if (node == nullptr) {
    return;
  }
  node->next = list.load();
  while (!list.compare_exchange_weak(node->next, node)) {
  }
}

// A prepared path of its own, kept as the nodes are; null when it cannot be had.
void* kept_path(const std::string& path) {
  Node* const node = push(nullptr, path);
  return node != nullptr ? node->path : nullptr;
}

void remove_files(const Node* node) {
  for (; node != nullptr; node = node->next) {
    remove_prepared_file(node->path);
  }
}

}  // namespace

void RemovableFolder::watch(const std::string& folder, bool keep_folder) {
  clear();
  slot_ = take_slot(slot_taken);
  if (slot_ < 0) {
    return;
  }
  watched_folders[slot_].folder.store(keep_folder ? nullptr : kept_path(folder));
  folder_ = folder;
  watching_ = true;
}

void RemovableFolder::add(const std::string& name) {
  if (watching_) {
    push_shared(watched_folders[slot_].files, folder_ + "/" + name);
  }
}

void RemovableFolder::set_aside(const std::string& aside, const std::string& name,
                                const std::vector<std::string>& files) {
  if (!watching_) {
    return;
  }
  Watched& watched = watched_folders[slot_];
  Node* head = nullptr;
  for (const std::string& file : files) {
    head = push(head, aside + "/" + file);
  }
  watched.aside_files.store(head);
  watched.aside_name.store(kept_path(name));
  watched.aside.store(kept_path(aside));
}

void RemovableFolder::clear() {
  if (!watching_) {
    return;
  }
  Watched& watched = watched_folders[slot_];
  watched.aside.store(nullptr);
  watched.aside_name.store(nullptr);
  watched.aside_files.store(nullptr);
  watched.folder.store(nullptr);
  watched.files.store(nullptr);
  slot_taken[slot_].store(false);
  slot_ = -1;
  watching_ = false;
}

void remove_watched_folder() {
  for (const Watched& watched : watched_folders) {
    const void* aside = watched.aside.load();
    const void* aside_name = watched.aside_name.load();
    // The folder set aside takes its name back unless the new one has it.
    const bool put_back =
        aside != nullptr && aside_name != nullptr && rename_prepared(aside, aside_name);
    remove_files(watched.files.load());
    const void* folder = watched.folder.load();
    if (folder != nullptr) {
      remove_prepared_folder(folder);
    }
    if (aside != nullptr && !put_back) {
      remove_files(watched.aside_files.load());
      remove_prepared_folder(aside);
    }
  }
}
