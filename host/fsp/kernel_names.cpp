/*
 * Keeps two maps under one mutex: by_name_ from a folder and case-folded name to each exact
 * spelling and its node, and name_of_node_ back from each node to its key. note, remove and move
 * keep the two in step, forget drops the nodes of the kernel's FORGET requests, and
 * other_spellings and spellings answer from what they find under the lock.
 */
#include "fsp/kernel_names.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kxwin {

// "D.TXT" and "d.txt" in folder 3 both give the key {3, "d.txt"}, so they share one list of
// spellings.
KernelNames::Key KernelNames::key_of(uint64_t parent, std::string_view name) {
  std::string folded(name);
  // Only ASCII letters fold: other spellings differing in other letters are not followed.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {parent, std::move(folded)};
}

size_t KernelNames::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::string>{}(key.second) ^ (std::hash<uint64_t>{}(key.first) * 0x9e3779b97f4a7c15ull);
}

// Runs with lock_ held. Only the spelling equal to `name` byte for byte goes, with its reverse
// entry; other spellings under the key stay, and an emptied list is erased so that no empty list
// is kept.
void KernelNames::drop(const Key& key, std::string_view name) {
  const auto it = by_name_.find(key);
  if (it == by_name_.end()) return;
  std::vector<Spelling>& list = it->second;
  for (auto s = list.begin(); s != list.end();) {
    if (s->name == name) {
      name_of_node_.erase(s->node);
      s = list.erase(s);
    } else {
      ++s;
    }
  }
  if (list.empty()) by_name_.erase(it);
}

void KernelNames::note(uint64_t parent, std::string_view name, uint64_t node) {
  Key key = key_of(parent, name);
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<Spelling>& list = by_name_[key];
  const auto same = std::find_if(list.begin(), list.end(), [&](const Spelling& s) { return s.name == name; });
  // Same spelling and same node: nothing changes. Same spelling and another node: the old node
  // loses this name first.
  if (same != list.end() && same->node == node) return;
  if (same != list.end()) {
    name_of_node_.erase(same->node);
    list.erase(same);
  }
  // A node has one name: FUSE's high-level layer names each node by one path.
  const auto old = name_of_node_.find(node);
  if (old != name_of_node_.end()) {
    const Key old_key = old->second;
    std::vector<Spelling>& old_list = by_name_[old_key];
    old_list.erase(std::remove_if(old_list.begin(), old_list.end(), [&](const Spelling& s) { return s.node == node; }),
                   old_list.end());
    if (old_list.empty()) by_name_.erase(old_key);
  }
  // Looked up again rather than through `list`: when the node's old spelling shared this key (node
  // 5 known as "D.TXT", now noted as "d.txt"), the erase above may have removed that very list.
  by_name_[key].push_back({std::string(name), node});
  name_of_node_[node] = std::move(key);
}

void KernelNames::remove(uint64_t parent, std::string_view name) {
  const Key key = key_of(parent, name);
  std::lock_guard<std::mutex> lock(lock_);
  drop(key, name);
}

void KernelNames::move(uint64_t parent, std::string_view name, uint64_t new_parent, std::string_view new_name) {
  // Stays 0 when the kernel held no node for the source; then only the names are dropped.
  uint64_t node = 0;
  {
    const Key key = key_of(parent, name);
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = by_name_.find(key);
    if (it != by_name_.end())
      for (const Spelling& s : it->second)
        if (s.name == name) node = s.node;
    drop(key, name);
    // The target's node, if the kernel held one, is replaced.
    drop(key_of(new_parent, new_name), new_name);
  }
  // note takes lock_ itself and std::mutex is not recursive, so it runs after the scope has
  // released it.
  if (node != 0) note(new_parent, new_name, node);
}

std::vector<uint64_t> forgotten_nodes(const fuse_in_header& request, const char* args, size_t size) {
  std::vector<uint64_t> nodes;
  if (request.opcode == FUSE_FORGET) {
    nodes.push_back(request.nodeid);
  } else if (request.opcode == FUSE_BATCH_FORGET && size >= sizeof(fuse_batch_forget_in)) {
    fuse_batch_forget_in batch{};
    std::memcpy(&batch, args, sizeof batch);
    // The count is clamped to the records that fit: a count of 10 in a body with room for 3 reads
    // 3. memcpy reads each record whatever the buffer's alignment.
    const size_t count = std::min<size_t>(batch.count, (size - sizeof batch) / sizeof(fuse_forget_one));
    for (size_t i = 0; i < count; ++i) {
      fuse_forget_one one{};
      std::memcpy(&one, args + sizeof batch + i * sizeof one, sizeof one);
      nodes.push_back(one.nodeid);
    }
  }
  return nodes;
}

void KernelNames::forget(const fuse_in_header& request, const char* args, size_t size) {
  const std::vector<uint64_t> nodes = forgotten_nodes(request, args, size);
  // Any other request returns here without taking the lock.
  if (nodes.empty()) return;
  std::lock_guard<std::mutex> lock(lock_);
  for (const uint64_t node : nodes) {
    const auto it = name_of_node_.find(node);
    if (it == name_of_node_.end()) continue;
    const Key key = it->second;
    std::vector<Spelling>& list = by_name_[key];
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Spelling& s) { return s.node == node; }),
               list.end());
    if (list.empty()) by_name_.erase(key);
    name_of_node_.erase(node);
  }
}

// Empty when the node has no noted name or is the only spelling under its key.
std::vector<uint64_t> KernelNames::other_spellings(uint64_t node) {
  std::vector<uint64_t> others;
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = name_of_node_.find(node);
  if (it == name_of_node_.end()) return others;
  const auto list = by_name_.find(it->second);
  if (list == by_name_.end()) return others;
  for (const Spelling& s : list->second)
    if (s.node != node) others.push_back(s.node);
  return others;
}

std::vector<KernelNames::Spelling> KernelNames::spellings(uint64_t parent, std::string_view name) {
  const Key key = key_of(parent, name);
  std::lock_guard<std::mutex> lock(lock_);
  const auto it = by_name_.find(key);
  // A copy, so the caller walks it without holding lock_.
  return it != by_name_.end() ? it->second : std::vector<Spelling>{};
}

}  // namespace kxwin
