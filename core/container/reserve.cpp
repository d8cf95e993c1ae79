// The reserve meta blocks: the journal that goes out before data records are rewritten in place,
// with copies of those that keep stored bytes, and the repair of what an interrupted write tore.
//
// A process killed inside a write of several pages leaves the pages before the cut new and the
// ones after it old, so a record it was writing fails its integrity check. Each write in place
// begins only once the journal naming it, and its copy, are whole, and the next journal is written
// only once those writes are done: whatever moment the process dies, each torn record is named by
// the journal on disk, with a whole copy when it held bytes stored before. A batch writes its
// blocks without copies first; once they are all whole, its copies stand for the rest of it, so
// a repair completes what the batch began: the blocks with copies that one journal names land
// together or not at all, as a change of the file system's structures spread over several blocks
// must.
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
  // the file already says what this one would. A journal naming several copies goes out all the
  // same: its own counter tells the repair which copies are its batch's, and only a batch it can
  // tell is completed from them.
  if (entries != journal_in_file_ || journal.copies.size() > 1) {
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
  journal_found_ = false;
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
    if (journal.ok()) KX_TRY(repair(journal.value(), ByteView(raw).first(kRecordNonceSize)));
  }
  // This session's mark, present until a clean close; a spent counter leaves it out. A journal
  // found stays as the mark until the rebuilt bitmap, which looks at the blocks it names, is synced.
  if (read_only_ || write_counter_ >= kMaxWriteCounter) return ok();
  journal_found_ = unclean_;
  return unclean_ ? ok() : write_journal({}, 0);
}

Result<void> Container::replace_found_journal() {
  std::lock_guard lock(mutex_);
  return journal_found_ ? write_journal({}, 0) : ok();
}

namespace {

// The write counter a record's nonce carries, and whether `record` is older than `than`, a record
// of the journal's session: a hole, a record of an earlier session, or one of this session with a
// smaller counter.
uint64_t nonce_counter(const uint8_t* record) { return load_be64(record + kNoncePrefixSize); }
bool older_record(const uint8_t* record, const uint8_t* than) {
  if (!std::equal(record, record + kNoncePrefixSize, than)) return true;
  return nonce_counter(record) < nonce_counter(than);
}

}  // namespace

Result<void> Container::repair(const ReserveJournal& journal, ByteView journal_nonce) {
  const size_t record = geometry_.record_size();
  // Its records in place carry its session's nonce prefix, and its batch took the counters just
  // below its own.
  const ByteView prefix = journal_nonce.first(kNoncePrefixSize);
  const uint64_t journal_counter = nonce_counter(journal_nonce.data());
  uint64_t batch_size = journal.copies.size();
  for (const ReserveJournal::Run& run : journal.runs) batch_size += run.count;
  bool repaired = false;
  // The blocks written without a copy go in place first: whether each is whole says how far the
  // batch got.
  bool runs_whole = true;
  for (const ReserveJournal::Run& run : journal.runs) {
    for (uint64_t index = run.first; index < run.first + run.count; ++index) {
      journal_blocks_.push_back(index);
      std::array<uint8_t, kRecordNonceSize> nonce{};
      std::copy(prefix.begin(), prefix.end(), nonce.begin());
      store_be64(nonce.data() + kNoncePrefixSize, run.counter + (index - run.first));
      KX_ASSIGN_OR_RETURN(const RecordState state, record_state(index, nonce));
      runs_whole = runs_whole && state == RecordState::Written;
      if (state != RecordState::Torn) continue;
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

  // The copies, each the very record its block gets in place, went out whole with the journal
  // before any block of the batch did. A later batch's write of copies that was cut before its own
  // journal leaves copies that do not open, or that carry counters past the journal's.
  const size_t copies = journal.copies.size();
  std::vector<uint8_t> copy_records(copies * record);
  KX_ASSIGN_OR_RETURN(uint64_t first_slot, block_offset(Region::Meta, journal_index() - copies));
  KX_TRY(read_at(file_, first_slot, copy_records));
  std::vector<char> copy_opens(copies, 0);
  bool copies_whole = true;
  SecureBytes plain(geometry_.block_size);
  for (size_t i = 0; i < copies; ++i) {
    const uint8_t* copy = copy_records.data() + i * record;
    const uint64_t index = journal.copies[i];
    auto opened = index < geometry_.data_blocks ? open_record(Region::Data, index, copy, plain) : Result<bool>(false);
    copy_opens[i] = opened.ok() && opened.value();
    const uint64_t counter = nonce_counter(copy);
    copies_whole = copies_whole && copy_opens[i] && counter < journal_counter && journal_counter - counter <= batch_size;
  }
  // Once the copies and every block before them were whole, the batch was under way in place and
  // lands whole: the blocks it had yet to write are written from their copies. Otherwise none of
  // its blocks with copies was written in place, but for one it tore.
  const bool roll_forward = copies_whole && runs_whole;
  std::vector<uint8_t> in_place(record);
  for (size_t i = 0; i < copies; ++i) {
    const uint64_t index = journal.copies[i];
    if (index >= geometry_.data_blocks) continue;
    journal_blocks_.push_back(index);
    if (!copy_opens[i]) continue;
    const uint8_t* copy = copy_records.data() + i * record;
    KX_ASSIGN_OR_RETURN(uint64_t to, block_offset(Region::Data, index));
    KX_TRY(read_at(file_, to, in_place));
    auto opened = open_record(Region::Data, index, in_place.data(), plain);
    if (!opened.ok() && opened.error().code != Status::Corrupted) return opened.error();
    const bool torn = !opened.ok();
    if (!torn && !(roll_forward && older_record(in_place.data(), copy))) continue;
    if (read_only_) {
      recovered_[index] = journal_index() - copies + i;
      continue;
    }
    KX_TRY(write_at(file_, to, ByteView(copy, record)));
    repaired = true;
  }
  // The repairs must not be lost to a power cut once this session's journal replaces the one
  // that names them.
  return repaired ? flush_counted() : ok();
}

Result<Container::RecordState> Container::record_state(uint64_t index,
                                                       const std::array<uint8_t, kRecordNonceSize>& written_with) {
  std::vector<uint8_t> raw(geometry_.record_size());
  SecureBytes plain(geometry_.block_size);
  KX_ASSIGN_OR_RETURN(uint64_t at, block_offset(Region::Data, index));
  KX_TRY(read_at(file_, at, raw));
  auto opened = open_record(Region::Data, index, raw.data(), plain);
  if (opened.ok()) {
    const bool written = opened.value() && std::equal(written_with.begin(), written_with.end(), raw.begin());
    return written ? RecordState::Written : RecordState::Other;
  }
  if (opened.error().code != Status::Corrupted) return opened.error();
  // A write cut short leaves its first pages new: the nonce, or the part of it before the first
  // page boundary, is the one the write put there. A record damaged otherwise is left to fail.
  const size_t new_bytes = std::min<size_t>(kRecordNonceSize, kPageSize - at % kPageSize);
  return std::equal(written_with.begin(), written_with.begin() + new_bytes, raw.begin()) ? RecordState::Torn
                                                                                         : RecordState::Other;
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
