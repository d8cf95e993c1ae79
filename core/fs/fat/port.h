// The FAT engine's port: drives 0 to 7 bound to block devices, 4096-byte sectors, the clock and
// the heap. Every call runs under the caller's serialisation of the engine; only the slot table
// changes take slot_mutex.
#pragma once

#include <cstdint>

#include "frame/result.h"

namespace kx {
class BlockDevice;
}

namespace kx::fat {

constexpr uint32_t kSectorSize = 4096;

using DSTATUS = uint8_t;
constexpr DSTATUS STA_NOINIT = 0x01;   // drive not usable
constexpr DSTATUS STA_PROTECT = 0x04;  // container opened read-only

enum DRESULT : int {
  RES_OK = 0,
  RES_ERROR = 1,   // the block device failed; its error is in last_disk_error
  RES_WRPRT = 2,   // write refused: container opened read-only
  RES_NOTRDY = 3,  // drive out of range or slot empty
  RES_PARERR = 4,  // command not supported
};

// disk_ioctl commands.
constexpr uint8_t CTRL_SYNC = 0;
constexpr uint8_t GET_SECTOR_COUNT = 1;  // uint32_t out
constexpr uint8_t GET_SECTOR_SIZE = 2;   // uint16_t out
constexpr uint8_t GET_BLOCK_SIZE = 3;    // uint32_t out: device block in sectors
constexpr uint8_t CTRL_TRIM = 4;         // uint32_t[2] in: first and last sector, inclusive
// uint32_t out: device blocks of the engine's structures that one CTRL_SYNC lands together, whatever
// moment the process dies; and how many such blocks the next CTRL_SYNC writes.
constexpr uint8_t GET_ATOMIC_BLOCKS = 5;
constexpr uint8_t GET_PENDING_BLOCKS = 6;

// Binds the device to the lowest free drive. The device must outlive the slot. A device of 2^32
// sectors or more is refused: sector numbers are 32-bit.
Result<int> acquire_fat_slot(BlockDevice* device);
void release_fat_slot(int drive);

// The calling thread's most recent block-device failure seen by the port, or null.
const Error* last_disk_error();
void clear_last_disk_error();

DSTATUS disk_initialize(uint8_t pdrv);
DSTATUS disk_status(uint8_t pdrv);
DRESULT disk_read(uint8_t pdrv, uint8_t* buff, uint32_t sector, uint32_t count);
DRESULT disk_write(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count);
// A write back of file sectors the engine read and changed in part: the bytes it leaves as they
// were stay readable until the new content is whole on disk, whatever the device's block size.
DRESULT disk_rewrite(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count);
// A write of the engine's own structures (boot sector, FSInfo, FAT, folders): what the sectors held
// before stays readable until their new content is whole on disk.
DRESULT disk_write_metadata(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count);
// A write of metadata that only frees space no entry on disk refers to any more: the device may
// leave it out of write-throughs for a while (a process death then loses nothing but that space).
DRESULT disk_write_deferred(uint8_t pdrv, const uint8_t* buff, uint32_t sector, uint32_t count);
DRESULT disk_ioctl(uint8_t pdrv, uint8_t cmd, void* buff);

void* ff_memalloc(uint32_t size);
void ff_memfree(void* block);

// The current local time as a packed FAT stamp: bits 31-25 year - 1980, 24-21 month, 20-16 day,
// 15-11 hour, 10-5 minute, 4-0 seconds / 2.
uint32_t get_fattime();
// The same packing for any Unix time: before 1980 (or unconvertible) gives 1980-01-01 00:00:00,
// after 2107 the last representable second, 2107-12-31 23:59:58.
uint32_t fattime_from_unix(int64_t t);

}  // namespace kx::fat
