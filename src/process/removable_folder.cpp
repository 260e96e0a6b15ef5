#include "process/removable_folder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "process/watched_path.h"

namespace {

// A prepared path of a folder, kept for the handler.
struct Node {
  void* path;
  Node* next;
};

// Names of files in one folder, packed one after another with their NULs
// in blocks that are only ever added to: the handler reads a block up to
// the length it sees, and every name up to there is whole. A million
// files' names take a few tens of megabytes, not a node and a path each.
constexpr std::size_t NAME_BLOCK_BYTES = 64 * 1024 - 64;
struct NameBlock {
  NameBlock* next = nullptr;
  std::atomic<std::size_t> used{0};
  char names[NAME_BLOCK_BYTES];
};

// What the handler sees. The main thread changes each pointer in one
// store; the nodes and blocks are never freed while a watch lives (nor
// after, on a system whose handler runs beside the main thread: a run
// watches few folders, so little is kept).
struct Watched {
  std::atomic<void*> folder{nullptr};    // removed once its files are gone
  std::atomic<void*> files_in{nullptr};  // where the files are, kept or not
  std::atomic<NameBlock*> files{nullptr};
  std::atomic<void*> aside{nullptr};  // the folder set aside, and its name
  std::atomic<void*> aside_name{nullptr};
  std::atomic<NameBlock*> aside_files{nullptr};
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
std::vector<NameBlock*>& kept_blocks() {
  static auto* blocks = new std::vector<NameBlock*>();
  return *blocks;
}
std::mutex& kept_lock() {
  static std::mutex lock;
  return lock;
}

// Adds @p name to the blocks at @p list, one caller at a time; a name for
// which there is no memory is not watched (as a path that cannot be
// prepared is not).
void add_name(std::atomic<NameBlock*>& list, const std::string& name) {
  const std::size_t length = name.size() + 1;
  if (length > NAME_BLOCK_BYTES) {
    return;
  }
  NameBlock* block = list.load();
  if (block == nullptr || block->used.load() + length > NAME_BLOCK_BYTES) {
    NameBlock* const fresh = new (std::nothrow) NameBlock;
    if (fresh == nullptr) {
      return;
    }
    fresh->next = block;
    {
      const std::lock_guard<std::mutex> held(kept_lock());
      kept_blocks().push_back(fresh);
    }
    list.store(fresh);
    block = fresh;
  }
  const std::size_t used = block->used.load();
  std::memcpy(block->names + used, name.c_str(), length);
  block->used.store(used + length);
}

// Removes every file named in the blocks from @p block on, in @p folder.
void remove_names(const void* folder, const NameBlock* block) {
  if (folder == nullptr) {
    return;
  }
  for (; block != nullptr; block = block->next) {
    const std::size_t used = block->used.load();
    for (std::size_t at = 0; at < used; at += std::strlen(block->names + at) + 1) {
      remove_prepared_file_in(folder, block->names + at);
    }
  }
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

// A prepared path of its own, kept as the nodes are; null when it cannot be had.
void* kept_path(const std::string& path) {
  Node* const node = push(nullptr, path);
  return node != nullptr ? node->path : nullptr;
}

}  // namespace

void RemovableFolder::watch(const std::string& folder, bool keep_folder) {
  clear();
  slot_ = take_slot(slot_taken);
  if (slot_ < 0) {
    return;
  }
  void* const prepared = kept_path(folder);
  watched_folders[slot_].files_in.store(prepared);
  watched_folders[slot_].folder.store(keep_folder ? nullptr : prepared);
  folder_ = folder;
  watching_ = true;
}

void RemovableFolder::add(const std::string& name) {
  if (watching_) {
    const std::lock_guard<std::mutex> held(adding_);
    add_name(watched_folders[slot_].files, name);
  }
}

void RemovableFolder::set_aside(const std::string& aside, const std::string& name,
                                const std::vector<std::string>& files) {
  if (!watching_) {
    return;
  }
  Watched& watched = watched_folders[slot_];
  // Filled before the handler can see it, by this thread alone.
  std::atomic<NameBlock*> names{nullptr};
  for (const std::string& file : files) {
    add_name(names, file);
  }
  watched.aside_files.store(names.load());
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
  watched.files_in.store(nullptr);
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
    remove_names(watched.files_in.load(), watched.files.load());
    const void* folder = watched.folder.load();
    if (folder != nullptr) {
      remove_prepared_folder(folder);
    }
    if (aside != nullptr && !put_back) {
      remove_names(aside, watched.aside_files.load());
      remove_prepared_folder(aside);
    }
  }
}
