// The open-object table: any number of read opens of an entry, or one write open; an entry that
// is open in any way is neither removed nor renamed. An object's key is its volume, the first
// cluster of the directory holding its entry, and the entry's offset there.
#include "fs/fat/internal.h"

namespace kx::fat {
namespace {

constexpr uint32_t kWriteOpen = 0x100;

struct OpenObject {
  const FATFS* fs;  // null: free entry
  uint32_t clu;
  uint32_t ofs;
  uint32_t ctr;     // read opens, or kWriteOpen
};

OpenObject open_objects[kOpenObjects] = {};

bool matches(const OpenObject& e, const DIR* dp) {
  return e.fs == dp->obj.fs && e.clu == dp->obj.sclust && e.ofs == dp->dptr;
}

int find(const DIR* dp) {
  for (int i = 0; i < kOpenObjects; ++i) {
    if (open_objects[i].fs != nullptr && matches(open_objects[i], dp)) return i;
  }
  return -1;
}

int find_free() {
  for (int i = 0; i < kOpenObjects; ++i) {
    if (open_objects[i].fs == nullptr) return i;
  }
  return -1;
}

}  // namespace

FRESULT chk_lock(const DIR* dp, int acc) {
  const int i = find(dp);
  if (i < 0) return (find_free() < 0 && acc != 2) ? FR_TOO_MANY_OPEN_FILES : FR_OK;
  return (acc != 0 || open_objects[i].ctr == kWriteOpen) ? FR_LOCKED : FR_OK;
}

bool enq_lock() { return find_free() >= 0; }

uint32_t inc_lock(const DIR* dp, int acc) {
  int i = find(dp);
  if (i < 0) {
    i = find_free();
    if (i < 0) return 0;
    open_objects[i] = {dp->obj.fs, dp->obj.sclust, dp->dptr, 0};
  }
  OpenObject& e = open_objects[i];
  if (acc != 0 && e.ctr != 0) return 0;
  e.ctr = acc != 0 ? kWriteOpen : e.ctr + 1;
  return static_cast<uint32_t>(i) + 1;
}

FRESULT dec_lock(uint32_t i) {
  if (i < 1 || i > kOpenObjects) return FR_INT_ERR;
  OpenObject& e = open_objects[i - 1];
  if (e.ctr == kWriteOpen) {
    e.ctr = 0;
  } else if (e.ctr > 0) {
    --e.ctr;
  }
  if (e.ctr == 0) e.fs = nullptr;
  return FR_OK;
}

void clear_lock(const FATFS* fs) {
  for (OpenObject& e : open_objects) {
    if (e.fs == fs) e.fs = nullptr;
  }
}

}  // namespace kx::fat
