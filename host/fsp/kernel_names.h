// The nodes the kernel holds for each name, by every spelling it was given. Names on the volume are
// case-insensitive and the kernel's are not: it keeps an entry, a node and the node's attributes
// for each spelling a program used ("d.txt", "D.TXT"), while the vault has one file for all of them.
// When the file changes through one spelling, the others must drop what they hold. The layer sees
// the kernel's requests and FUSE's replies raw, and learns here which node each reply gave for
// which name, until the kernel forgets the node.
#pragma once

#include <linux/fuse.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kxwin {

// The nodes a FORGET or BATCH_FORGET request has the kernel forget; none for any other request.
std::vector<uint64_t> forgotten_nodes(const fuse_in_header& request, const char* args, size_t size);

class KernelNames {
 public:
  // The kernel has `node` for `name` in the folder `parent`.
  void note(uint64_t parent, std::string_view name, uint64_t node);
  // The kernel's entry for `name` in `parent` is gone (the name was removed), or leads to `node` in
  // `new_parent` under `new_name` (a rename).
  void remove(uint64_t parent, std::string_view name);
  void move(uint64_t parent, std::string_view name, uint64_t new_parent, std::string_view new_name);
  // The kernel forgot the nodes of a FORGET or BATCH_FORGET request.
  void forget(const fuse_in_header& request, const char* args, size_t size);

  // The nodes of every spelling of `node`'s name in its folder but `node` itself.
  std::vector<uint64_t> other_spellings(uint64_t node);
  struct Spelling {
    std::string name;
    uint64_t node;
  };
  // Every spelling of `name` in `parent` the kernel holds.
  std::vector<Spelling> spellings(uint64_t parent, std::string_view name);

 private:
  using Key = std::pair<uint64_t, std::string>;  // the folder's node and the name in lower case
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept;
  };
  static Key key_of(uint64_t parent, std::string_view name);
  void drop(const Key& key, std::string_view name);

  // Every name a listing gives is noted, so lookups are hashed rather than ordered.
  std::mutex lock_;
  std::unordered_map<Key, std::vector<Spelling>, KeyHash> by_name_;
  std::unordered_map<uint64_t, Key> name_of_node_;
};

}  // namespace kxwin
