// A failing file layer for tests: the Nth platform call of a kind fails with a chosen errno, so
// tests can prove that a failed write, flush or rename loses nothing.
#pragma once

#include <cstdint>

namespace kx::platform {

enum class FileOp { Open, Read, Write, Flush, Truncate, Zero, Rename, Delete, kCount };

// From now on, the `nth` call (1 = the next one) of `op` fails with `error`; with `sticky`, so does
// every later one until the faults are cleared.
void inject_file_fault(FileOp op, uint64_t nth, int error, bool sticky = false);
void clear_file_faults();
// Calls of `op` made since the faults were last cleared.
uint64_t file_op_count(FileOp op);

// As if the process died after `survivors` more calls that change a file (write, zero, truncate,
// rename, delete): every such call after them fails with EIO, so the files keep exactly what the
// survivors did. Flushes and reads go on.
void inject_crash_after(uint64_t survivors);
// Where a write that a crash cuts off stops: at the page boundary nearest its middle, or at its
// first one (the kernel copies a write's pages in order, so either is what a killed process leaves).
enum class Tear { AtMiddle, AtFirstPage };
// The same, and the first call cut off, when it writes across a page boundary, writes the pages of
// its data before the boundary `where` says first: a process killed inside a write leaves the pages
// the kernel had copied.
void inject_torn_crash_after(uint64_t survivors, Tear where = Tear::AtMiddle);
// Calls that changed a file since the faults were last cleared, the failed ones included.
uint64_t file_change_count();
// Asked by the file layer when a write of `length` bytes at `offset` was failed: how many of its
// first bytes to write all the same.
uint64_t take_torn_prefix(uint64_t offset, uint64_t length);

// Consulted by the file layer before each platform call: the errno to fail with, or 0.
int take_file_fault(FileOp op);

}  // namespace kx::platform
