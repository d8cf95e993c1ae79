// The reserve meta blocks: the journal that goes out before data records are rewritten in place,
// with copies of those that keep stored bytes, and the repair of what an interrupted write tore.
//
// A process killed inside a write of several pages leaves the pages before the cut new and the
// ones after it old, so a record it was writing fails its integrity check. Each write in place
// begins only once the journal naming it, and its copy, are whole, and the next journal is written
// only once those writes are done: whatever moment the process dies, each torn record is named by
// the journal on disk, with a whole copy when it held bytes stored before.
#include <algorithm>
#include <cstring>

#include "container/container.h"
#include "util/coding.h"

namespace kx {

using namespace format;

namespace {

// The unit in which the kernel copies a write into the file: a process killed inside a write
// leaves whole pages of it.
constexpr uint64_t kPageSize = 4096;

}  // namespace

uint64_t Container::reserve_first() const {
  return std::min(geometry_.meta_blocks, bitmap_blocks(geometry_.data_blocks, geometry_.block_size));
}

uint64_t Container::copy_slots() const {
  const uint64_t reserve = geometry_.meta_blocks - reserve_first();
  if (reserve < kMinReserveBlocks) return 0;
  // As many copies as leave the journal room for one run.
  const uint64_t fit = (geometry_.block_size - kJournalHeaderSize - kJournalRunSize) / kJournalCopySize;
  return std::min(reserve - 1, fit);
}

bool Container::closed_uncleanly() const {
  std::lock_guard lock(mutex_);
  return unclean_;
}

void Container::note_bitmap_rebuilt() {
  std::lock_guard lock(mutex_);
  unclean_ = false;
}

size_t Container::journal_span(std::span<const BlockWrite> blocks) const {
  uint64_t copies = 0, runs = 0;
  size_t n = 0;
  for (; n < blocks.size(); ++n) {
    const bool copied = blocks[n].keeps_stored;
    // A run goes on with the block written next, when it is the next block too.
    const bool new_run = !copied && (n == 0 || blocks[n - 1].keeps_stored || blocks[n].index != blocks[n - 1].index + 1);
    if (copied && copies == copy_slots()) break;
    if (runs + new_run > ReserveJournal::run_capacity(geometry_.block_size, copies + copied)) break;
    copies += copied;
    runs += new_run;
  }
  return std::max<size_t>(n, 1);
}

Result<void> Container::write_journal(std::span<const BlockWrite> blocks, uint64_t first_counter) {
  const size_t record = geometry_.record_size();
  if (record_buffer_.size() < blocks.size() * record) record_buffer_.resize(blocks.size() * record);
  ReserveJournal journal;
  std::vector<ByteView> pieces;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockWrite& block = blocks[i];
    if (!block.keeps_stored) {
      journal.add_to_runs(block.index, first_counter + i);
      continue;
    }
    // The copy is the very record the block gets in place.
    uint8_t* sealed = record_buffer_.data() + i * record;
    KX_TRY(seal_record(Region::Data, block.index, first_counter + i, block.data, sealed));
    journal.copies.push_back(block.index);
    pieces.emplace_back(sealed, record);
  }
  std::vector<uint8_t> entries = journal.serialize();
  // Folder changes one after another in one folder name the same block each time: the journal in
  // the file already says what this one would.
  if (entries != journal_in_file_) {
    // The plaintext is zero past the entries: only the bytes the last journal used are cleared.
    journal_plain_.resize(geometry_.block_size);
    std::fill_n(journal_plain_.begin(), std::min(journal_plain_used_, journal_plain_.size()), 0);
    std::copy(entries.begin(), entries.end(), journal_plain_.begin());
    journal_plain_used_ = entries.size();
    journal_record_.resize(record);
    KX_TRY(seal_record(Region::Meta, journal_index(), ++write_counter_, journal_plain_, journal_record_.data()));
    pieces.emplace_back(journal_record_);
  }
  journal_in_file_.clear();  // unknown until the write succeeds
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(Region::Meta, journal_index() - journal.copies.size()));
  KX_TRY(write_gathered(file_, offset, pieces));
  journal_in_file_ = std::move(entries);
  return ok();
}

Result<void> Container::recover_from_journal() {
  if (copy_slots() == 0) return ok();
  const size_t record = geometry_.record_size();
  std::vector<uint8_t> raw(record), plain(geometry_.block_size);
  KX_ASSIGN_OR_RETURN(uint64_t offset, block_offset(Region::Meta, journal_index()));
  KX_TRY(read_at(file_, offset, raw));
  auto opened = open_record(Region::Meta, journal_index(), raw.data(), plain);
  // A journal that is torn was cut while its batch had not begun: nothing of it needs repair.
  unclean_ = !opened.ok() || opened.value();
  if (opened.ok() && opened.value()) {
    auto journal = ReserveJournal::parse(plain, copy_slots(), geometry_.data_blocks);
    // Its records in place carry its own nonce prefix.
    if (journal.ok()) KX_TRY(repair(journal.value(), ByteView(raw).first(kNoncePrefixSize)));
  }
  // This session's mark, present until a clean close; a spent counter leaves it out.
  if (read_only_ || write_counter_ >= kMaxWriteCounter) return ok();
  return write_journal({}, 0);
}

Result<void> Container::repair(const ReserveJournal& journal, ByteView prefix) {
  const size_t record = geometry_.record_size();
  std::vector<uint8_t> copy(record);
  SecureBytes plain(geometry_.block_size);
  bool repaired = false;
  for (size_t i = 0; i < journal.copies.size(); ++i) {
    const uint64_t index = journal.copies[i];
    if (index >= geometry_.data_blocks) continue;
    journal_blocks_.push_back(index);
    KX_ASSIGN_OR_RETURN(bool failed, fails_check(index, nullptr));
    if (!failed) continue;
    const uint64_t slot = journal_index() - journal.copies.size() + i;
    KX_ASSIGN_OR_RETURN(uint64_t from, block_offset(Region::Meta, slot));
    KX_TRY(read_at(file_, from, copy));
    // A copy for another block, or one a later write began to replace and tore, does not open.
    auto opened = open_record(Region::Data, index, copy.data(), plain);
    if (!opened.ok() || !opened.value()) continue;
    if (read_only_) {
      recovered_[index] = slot;
      continue;
    }
    KX_ASSIGN_OR_RETURN(uint64_t to, block_offset(Region::Data, index));
    KX_TRY(write_at(file_, to, copy));
    repaired = true;
  }
  for (const ReserveJournal::Run& run : journal.runs) {
    for (uint64_t index = run.first; index < run.first + run.count; ++index) {
      journal_blocks_.push_back(index);
      std::array<uint8_t, kRecordNonceSize> nonce{};
      std::copy(prefix.begin(), prefix.end(), nonce.begin());
      store_be64(nonce.data() + kNoncePrefixSize, run.counter + (index - run.first));
      KX_ASSIGN_OR_RETURN(bool torn, fails_check(index, &nonce));
      if (!torn) continue;
      if (read_only_) {
        recovered_[index] = std::nullopt;
        continue;
      }
      // Its whole content belonged to the interrupted write: it becomes a block never written.
      KX_ASSIGN_OR_RETURN(uint64_t at, block_offset(Region::Data, index));
      KX_TRY(zero_range(file_, at, record));
      repaired = true;
    }
  }
  // The repairs must not be lost to a power cut once this session's journal replaces the one
  // that names them.
  return repaired ? flush_counted() : ok();
}

Result<bool> Container::fails_check(uint64_t index, const std::array<uint8_t, kRecordNonceSize>* written_with) {
  std::vector<uint8_t> raw(geometry_.record_size());
  SecureBytes plain(geometry_.block_size);
  KX_ASSIGN_OR_RETURN(uint64_t at, block_offset(Region::Data, index));
  KX_TRY(read_at(file_, at, raw));
  auto opened = open_record(Region::Data, index, raw.data(), plain);
  if (opened.ok()) return false;
  if (opened.error().code != Status::Corrupted) return opened.error();
  if (written_with == nullptr) return true;
  // A write cut short leaves its first pages new: the nonce, or the part of it before the first
  // page boundary, is the one the write put there. A record damaged otherwise is left to fail.
  const size_t new_bytes = std::min<size_t>(kRecordNonceSize, kPageSize - at % kPageSize);
  return std::equal(written_with->begin(), written_with->begin() + new_bytes, raw.begin());
}

Result<bool> Container::open_recovered(uint64_t index, MutableBytes out) const {
  const std::optional<uint64_t>& slot = recovered_.at(index);
  if (!slot) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  std::vector<uint8_t> copy(geometry_.record_size());
  KX_ASSIGN_OR_RETURN(uint64_t at, block_offset(Region::Meta, *slot));
  KX_TRY(read_at(file_, at, copy));
  return open_record(Region::Data, index, copy.data(), out);
}

void Container::clear_reserve() {
  const uint64_t first = reserve_first();
  auto at = block_offset(Region::Meta, first);
  if (at.ok()) (void)zero_range(file_, at.value(), (geometry_.meta_blocks - first) * geometry_.record_size());
}

}  // namespace kx
