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

// Consulted by the file layer before each platform call: the errno to fail with, or 0.
int take_file_fault(FileOp op);

}  // namespace kx::platform
