// The reserve journal: data records are rewritten in place only behind a journal that names them,
// with whole copies of those that keep stored bytes, so the next open repairs whatever a process
// killed inside a write tore. The journal is read back here from the byte layout alone.
#include <gtest/gtest.h>

#include <cstring>

#include "container_fixture.h"
#include "raw_container.h"
#include "testing/bytes.h"
#include "util/coding.h"

namespace kx {
namespace {

using platform::FileOp;
using testing::kTestPassword;
using testing::TestDisk;

constexpr size_t kBlock = 4096;

std::vector<uint8_t> pattern(uint8_t seed) { return testing::filled(kBlock, seed); }

// A journal as the file holds it: 8 bytes "KXJRNL01", uint32 copies, uint32 runs, then 8 bytes a
// copy (uint64 block) and 24 bytes a run (uint64 first, uint64 count, uint64 counter of the first's
// record).
struct RawJournal {
  struct Run {
    uint64_t first, count, counter;
    bool operator==(const Run&) const = default;
  };
  std::vector<uint64_t> copies;
  std::vector<Run> runs;
};

class ReserveJournalTest : public ContainerTest {
 protected:
  // 16 data blocks, 1 bitmap block and 4 reserve blocks: three copies and the journal.
  void SetUp() override { create(); }

  // Blocks 0 to 4 written in one session; the next writes block 2 whole again and is killed
  // tearing that write in place, after its journal went out.
  void tear_a_whole_block_write_in_place() {
    {
      auto disk = TestDisk::open(path_);
      ASSERT_TRUE(disk.ok());
      for (uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(disk.value().device().write(i * kBlock, pattern(1)).ok());
    }
    {
      auto disk = TestDisk::open(path_);
      ASSERT_TRUE(disk.ok());
      ASSERT_TRUE(disk.value().device().write(2 * kBlock, pattern(2)).ok());
      platform::inject_torn_crash_after(1);  // the journal goes out, the record in place is torn
      EXPECT_FALSE(disk.value().device().write_out().ok());
    }
    platform::clear_file_faults();
  }

  raw::Body body() { return raw::body_of(path_, kTestPassword); }
  uint64_t journal_index() { return body().meta_blocks - 1; }

  std::optional<RawJournal> journal_on_disk() {
    const raw::Body b = body();
    if (raw::never_written(raw::read_bytes(path_, raw::record_offset(b, false, journal_index()), kBlock + 28)))
      return std::nullopt;
    auto plain = raw::open_record(path_, b, raw::master_key(path_, kTestPassword), false, journal_index());
    EXPECT_TRUE(plain) << "the journal does not open";
    if (!plain) return std::nullopt;
    const uint8_t* p = plain->data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 8), "KXJRNL01");
    RawJournal journal;
    const uint32_t copies = load_le32(p + 8), runs = load_le32(p + 12);
    p += 16;
    for (uint32_t i = 0; i < copies; ++i, p += 8) journal.copies.push_back(load_le64(p));
    for (uint32_t i = 0; i < runs; ++i, p += 24) journal.runs.push_back({load_le64(p), load_le64(p + 8), load_le64(p + 16)});
    return journal;
  }

  // The plaintext of a journal's record: its entries, then zeros.
  static std::vector<uint8_t> plaintext(const RawJournal& journal) {
    std::vector<uint8_t> plain(kBlock, 0);
    uint8_t* p = plain.data();
    std::memcpy(p, "KXJRNL01", 8);
    store_le32(p + 8, static_cast<uint32_t>(journal.copies.size()));
    store_le32(p + 12, static_cast<uint32_t>(journal.runs.size()));
    p += 16;
    for (uint64_t copy : journal.copies) {
      store_le64(p, copy);
      p += 8;
    }
    for (const RawJournal::Run& run : journal.runs) {
      store_le64(p, run.first);
      store_le64(p + 8, run.count);
      store_le64(p + 16, run.counter);
      p += 24;
    }
    return plain;
  }

  uint64_t counter_of_record(uint64_t index) {
    return load_be64(raw::read_bytes(path_, raw::record_offset(body(), true, index), 12).data() + 4);
  }

  // Block `index` holds `seed`'s pattern, written and synced by an earlier session.
  void store(uint64_t index, uint8_t seed) {
    auto c = open();
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.value()->write_block(Region::Data, index, pattern(seed)).ok());
    ASSERT_TRUE(c.value()->sync().ok());
  }

  // Writes block `index` with `seed`'s pattern in a session that dies `survivors` writes in,
  // the next write torn; every change after it is lost, the close's included.
  void write_and_die(uint64_t index, uint8_t seed, bool keeps_stored, uint64_t survivors) {
    auto c = open();
    ASSERT_TRUE(c.ok());
    const std::vector<uint8_t> data = pattern(seed);
    const BlockWrite write{index, data, keeps_stored};
    platform::inject_torn_crash_after(survivors);
    (void)c.value()->write_blocks(Region::Data, std::span(&write, 1));
    c.value().reset();
    platform::clear_file_faults();
  }

  // Takes `values` more counter values: batches of blocks 8 to 15 written without copies, a journal
  // and eight records each, then single meta records.
  static void advance_counter(Container& c, uint64_t values) {
    const std::vector<uint8_t> zeros(kBlock, 0);
    std::vector<BlockWrite> run;
    for (uint64_t index = 8; index < 16; ++index) run.push_back({index, zeros, false});
    for (; values > run.size(); values -= run.size() + 1) ASSERT_TRUE(c.write_blocks(Region::Data, run).ok());
    for (; values > 0; --values) ASSERT_TRUE(c.write_block(Region::Meta, 0, zeros).ok());
  }

  std::vector<uint8_t> read_block(Container& c, uint64_t index) {
    std::vector<uint8_t> out(kBlock, 0xEE);
    auto read = c.read_block(Region::Data, index, out);
    EXPECT_TRUE(read.ok()) << read.error().message;
    return out;
  }
};

TEST_F(ReserveJournalTest, ABatchGoesOutBehindAJournalNamingIt) {
  auto c = open();
  ASSERT_TRUE(c.ok());
  std::vector<std::vector<uint8_t>> data;
  for (uint8_t i = 0; i < 6; ++i) data.push_back(pattern(i));
  const BlockWrite batch[] = {{2, data[0], true}, {3, data[1], false}, {4, data[2], false},
                              {9, data[3], true}, {10, data[4], false}, {12, data[5], false}};
  ASSERT_TRUE(c.value()->write_blocks(Region::Data, batch).ok());

  auto journal = journal_on_disk();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->copies.size(), 2u);
  const raw::Body b = body();
  const SecureBytes master = raw::master_key(path_, kTestPassword);
  for (size_t i = 0; i < 2; ++i) {
    // The copies stand just before the journal, in order: each is the record its block has in place.
    const uint64_t slot = journal_index() - 2 + i, index = i == 0 ? 2 : 9;
    const std::vector<uint8_t> copy = raw::read_bytes(path_, raw::record_offset(b, false, slot), kBlock + 28);
    EXPECT_EQ(journal->copies[i], index);
    EXPECT_EQ(copy, raw::read_bytes(path_, raw::record_offset(b, true, index), kBlock + 28));
    EXPECT_EQ(raw::open_record_bytes(copy, b, master, true, index), i == 0 ? data[0] : data[3]);
  }
  // The blocks written without a copy in runs of neighbours, each with the counter of its record.
  const std::vector<RawJournal::Run> runs = {
      {3, 2, counter_of_record(3)}, {10, 1, counter_of_record(10)}, {12, 1, counter_of_record(12)}};
  EXPECT_EQ(journal->runs, runs);
  EXPECT_EQ(counter_of_record(4), counter_of_record(3) + 1);

  // More blocks to copy than the reserve holds: a journal for every three, the last naming the rest.
  std::vector<BlockWrite> kept;
  for (uint64_t i = 0; i < 7; ++i) kept.push_back({i, data[i % 6], true});
  platform::clear_file_faults();
  ASSERT_TRUE(c.value()->write_blocks(Region::Data, kept).ok());
  EXPECT_EQ(platform::file_op_count(FileOp::Write), (3u + 1) + (3 + 1) + (1 + 1) + 7)
      << "three journals with their copies, and the records in place";
  journal = journal_on_disk();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->copies, std::vector<uint64_t>{6});
  for (uint64_t i = 0; i < 7; ++i) EXPECT_EQ(read_block(*c.value(), i), data[i % 6]);

  // The same block copied again: the journal in the file already names it, only the copy goes out.
  const std::vector<uint8_t> journal_record =
      raw::read_bytes(path_, raw::record_offset(b, false, journal_index()), kBlock + 28);
  platform::clear_file_faults();
  ASSERT_TRUE(c.value()->write_blocks(Region::Data, std::span(kept).subspan(6)).ok());
  EXPECT_EQ(platform::file_op_count(FileOp::Write), 2u) << "the copy and the record in place";
  EXPECT_EQ(raw::read_bytes(path_, raw::record_offset(b, false, journal_index()), kBlock + 28), journal_record);
}

// The write that dies is torn: the journal (after its copy, when there is one) or the record in place.
TEST_F(ReserveJournalTest, TheNextOpenRepairsWhatAKilledWriteTore) {
  struct Case {
    const char* name;
    bool keeps_stored;
    uint64_t survivors;           // writes before the torn one
    bool in_place;                // the torn one is the write in place
    std::optional<uint8_t> then;  // what block 5 reads as afterwards: a pattern, or zeros
  };
  const Case cases[] = {
      {"a copied block torn in place", true, 2, true, 2},
      {"a copied block's journal torn", true, 1, false, 1},
      {"a block written whole torn in place", false, 1, true, std::nullopt},
      {"a block written whole, its journal torn", false, 0, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(path_);
    create();
    store(5, 1);
    store(6, 9);
    write_and_die(5, 2, k.keeps_stored, k.survivors);
    auto torn = raw::open_record(path_, body(), raw::master_key(path_, kTestPassword), true, 5);
    EXPECT_EQ(!torn, k.in_place) << "the write in place tears the record";

    // A read-only open reads what the repair makes of it and writes nothing.
    const std::vector<uint8_t> file = file_bytes();
    {
      auto c = open(read_only());
      ASSERT_TRUE(c.ok());
      EXPECT_EQ(read_block(*c.value(), 5), k.then ? pattern(*k.then) : std::vector<uint8_t>(kBlock, 0));
    }
    EXPECT_EQ(file_bytes(), file);

    auto c = open();
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(c.value()->closed_uncleanly());
    EXPECT_EQ(read_block(*c.value(), 5), k.then ? pattern(*k.then) : std::vector<uint8_t>(kBlock, 0));
    EXPECT_EQ(c.value()->has_record(Region::Data, 5).value(), k.then.has_value());
    EXPECT_EQ(read_block(*c.value(), 6), pattern(9));
  }
}

// A journal is read at every open after an unclean close, and a repair reads each block it names:
// one whose runs reach past the data region, or name more blocks than it holds, is damaged and
// refused at once, however long its runs say they are.
TEST_F(ReserveJournalTest, AJournalWhoseRunsReachPastTheDataRegionIsRefused) {
  struct Case {
    const char* name;
    std::vector<RawJournal::Run> more;  // runs after the one the killed write left
    bool refused;
  };
  const Case cases[] = {
      {"as the killed write left it", {}, false},
      {"a run up to the last block", {{15, 1, 100}}, false},
      {"a run past the last block", {{15, 2, 100}}, true},
      {"a run whose end wraps around", {{1, ~0ull, 100}}, true},
      {"runs naming more blocks than the region holds", {{0, 16, 100}}, true},
      {"runs each naming every block", std::vector<RawJournal::Run>(100, {0, 16, 100}), true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(path_);
    create();
    store(5, 1);
    write_and_die(5, 2, false, 1);  // the journal goes out, the record in place is torn
    auto journal = journal_on_disk();
    ASSERT_TRUE(journal);
    journal->runs.insert(journal->runs.end(), k.more.begin(), k.more.end());
    raw::seal_record_in_place(path_, body(), raw::master_key(path_, kTestPassword), false, journal_index(),
                              plaintext(*journal));

    auto c = open(read_only());
    ASSERT_TRUE(c.ok());
    std::vector<uint8_t> out(kBlock);
    if (k.refused) {
      EXPECT_TRUE(c.value()->journal_blocks().empty());
      EXPECT_TRUE(failed_with(c.value()->read_block(Region::Data, 5, out), Status::Corrupted,
                              "block 5 failed integrity check"));
    } else {
      EXPECT_EQ(read_block(*c.value(), 5), std::vector<uint8_t>(kBlock, 0)) << "repaired into a hole";
    }
  }
}

// A journal write that fails may have torn the journal the file held: the next batch writes its
// own, even when it names what the journal before the failed one did. Block 5 goes out with a
// copy, block 7's journal is torn while the container stays open, then block 5 is written again
// and cut after each of its writes in turn: block 5 reads as before or as written, never torn.
TEST_F(ReserveJournalTest, AfterAFailedJournalWriteTheNextBatchWritesItsOwn) {
  for (uint64_t survivors = 0; survivors < 4; ++survivors) {
    SCOPED_TRACE(::testing::Message() << "cut after " << survivors << " writes");
    std::filesystem::remove(path_);
    create();
    store(5, 1);
    store(7, 3);
    {
      auto c = open();
      ASSERT_TRUE(c.ok());
      const std::vector<uint8_t> five = pattern(2), seven = pattern(4), five_again = pattern(6);
      const BlockWrite first{5, five, true}, second{7, seven, true}, third{5, five_again, true};
      ASSERT_TRUE(c.value()->write_blocks(Region::Data, std::span(&first, 1)).ok());
      platform::inject_torn_crash_after(1);  // block 7's copy goes out, its journal is torn
      EXPECT_FALSE(c.value()->write_blocks(Region::Data, std::span(&second, 1)).ok());
      platform::clear_file_faults();
      platform::inject_torn_crash_after(survivors);
      (void)c.value()->write_blocks(Region::Data, std::span(&third, 1));
      c.value().reset();
      platform::clear_file_faults();
    }
    if (survivors >= 2) {
      auto journal = journal_on_disk();
      ASSERT_TRUE(journal);
      EXPECT_EQ(journal->copies, std::vector<uint64_t>{5});
    }
    auto c = open();
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(read_block(*c.value(), 5), pattern(survivors >= 2 ? 6 : 2));
    EXPECT_EQ(read_block(*c.value(), 7), pattern(3));
  }
}

// A batch writes its blocks without copies first, then those with copies. Killed before or inside
// any of its writes, the blocks with copies land together: the next open finds blocks 5 and 6 both
// as they were or both as written, and completes the batch from the copies once block 3, written
// without one, was whole.
TEST_F(ReserveJournalTest, TheBlocksWithCopiesOfABatchLandTogether) {
  for (const bool torn : {false, true}) {
    for (uint64_t survivors = 0; survivors < 7; ++survivors) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "cut") << " after " << survivors << " writes");
      std::filesystem::remove(path_);
      create();
      store(5, 1);
      store(6, 1);
      {
        auto c = open();
        ASSERT_TRUE(c.ok());
        const std::vector<uint8_t> three = pattern(7), written = pattern(2);
        const BlockWrite batch[] = {{3, three, false}, {5, written, true}, {6, written, true}};
        torn ? platform::inject_torn_crash_after(survivors) : platform::inject_crash_after(survivors);
        (void)c.value()->write_blocks(Region::Data, batch);
        c.value().reset();
        platform::clear_file_faults();
      }
      auto c = open();
      ASSERT_TRUE(c.ok());
      const std::vector<uint8_t> five = read_block(*c.value(), 5);
      EXPECT_TRUE(five == pattern(1) || five == pattern(2));
      EXPECT_EQ(read_block(*c.value(), 6), five);
      // The copies' journal and copies are the first three writes, block 3 the fourth.
      if (survivors >= 4) {
        EXPECT_EQ(five, pattern(2));
      }
    }
  }
}

// The repair tells how far a batch got from its blocks without copies, so those go out first in
// whatever order the caller gives them: block 3 before block 5, each keeping its counter order.
TEST_F(ReserveJournalTest, BlocksWithoutCopiesGoOutFirst) {
  store(5, 1);
  store(6, 1);
  auto c = open();
  ASSERT_TRUE(c.ok());
  const std::vector<uint8_t> data = pattern(2);
  const BlockWrite batch[] = {{6, data, true}, {5, data, true}, {3, data, false}, {9, data, false}};
  ASSERT_TRUE(c.value()->write_blocks(Region::Data, batch).ok());
  EXPECT_LT(counter_of_record(3), counter_of_record(9));
  EXPECT_LT(counter_of_record(9), counter_of_record(6));
  EXPECT_LT(counter_of_record(6), counter_of_record(5));
  auto journal = journal_on_disk();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->copies, (std::vector<uint64_t>{6, 5}));
}

// Where the headers fall due a batch with copies is not cut: started a few records before that
// point, it writes the headers first and lands whole. Blocks 5, 6 and 7 read all as they were or
// all as written, killed before or inside any write; started ten records short, it fits as it is.
TEST_F(ReserveJournalTest, ABatchOfCopiesStartedNearTheHeaderPointLandsWhole) {
  for (uint64_t index : {5, 6, 7}) store(index, 1);
  const std::string start = dir_.file("start.vault");
  std::filesystem::copy_file(path_, start);
  for (const uint64_t short_by : {3, 10}) {
    for (const bool torn : {false, true}) {
      for (uint64_t survivors = 0; survivors < 10; ++survivors) {
        SCOPED_TRACE(::testing::Message() << short_by << " short, " << (torn ? "torn" : "cut") << " after "
                                          << survivors << " writes");
        std::filesystem::copy_file(start, path_, std::filesystem::copy_options::overwrite_existing);
        {
          auto c = open();
          ASSERT_TRUE(c.ok());
          // The open stored the counter, then wrote its journal.
          advance_counter(*c.value(), format::kCounterPersistInterval - short_by - 1);
          const std::vector<uint8_t> written = pattern(2);
          const BlockWrite batch[] = {{5, written, true}, {6, written, true}, {7, written, true}};
          torn ? platform::inject_torn_crash_after(survivors) : platform::inject_crash_after(survivors);
          (void)c.value()->write_blocks(Region::Data, batch);
          c.value().reset();
          platform::clear_file_faults();
        }
        auto c = open();
        ASSERT_TRUE(c.ok());
        const std::vector<uint8_t> five = read_block(*c.value(), 5);
        EXPECT_TRUE(five == pattern(1) || five == pattern(2));
        EXPECT_TRUE(read_block(*c.value(), 6) == five);
        EXPECT_TRUE(read_block(*c.value(), 7) == five);
      }
    }
  }
}

// A journal naming several copies goes out for its batch even when the one in the file names the
// same blocks: its counter tells the repair that the copies are this batch's. Blocks 5 and 6 are
// written with copies twice in one session, the second batch killed before or inside any write:
// they read both as the first batch left them or both as the second.
TEST_F(ReserveJournalTest, ABatchNamingTheSameCopiesAsTheJournalInTheFileLandsWhole) {
  for (uint64_t index : {5, 6}) store(index, 1);
  const std::string start = dir_.file("start.vault");
  std::filesystem::copy_file(path_, start);
  for (const bool torn : {false, true}) {
    for (uint64_t survivors = 0; survivors < 6; ++survivors) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "cut") << " after " << survivors << " writes");
      std::filesystem::copy_file(start, path_, std::filesystem::copy_options::overwrite_existing);
      {
        auto c = open();
        ASSERT_TRUE(c.ok());
        const std::vector<uint8_t> first = pattern(2), second = pattern(3);
        const BlockWrite once[] = {{5, first, true}, {6, first, true}};
        ASSERT_TRUE(c.value()->write_blocks(Region::Data, once).ok());
        const BlockWrite twice[] = {{5, second, true}, {6, second, true}};
        torn ? platform::inject_torn_crash_after(survivors) : platform::inject_crash_after(survivors);
        (void)c.value()->write_blocks(Region::Data, twice);
        c.value().reset();
        platform::clear_file_faults();
      }
      auto c = open();
      ASSERT_TRUE(c.ok());
      const std::vector<uint8_t> five = read_block(*c.value(), 5);
      EXPECT_TRUE(five == pattern(2) || five == pattern(3));
      EXPECT_TRUE(read_block(*c.value(), 6) == five);
    }
  }
}

// A kill inside a record's write leaves its pages before the cut new. A record that starts 8 bytes
// before a page boundary, torn there, carries only the first 8 bytes of its new nonce: the repair
// still knows it for the write it named, and makes a hole of it.
TEST_F(ReserveJournalTest, ARecordTornInsideItsNonceBecomesAHole) {
  std::filesystem::remove(path_);
  // 160 data blocks behind 5 meta blocks: block 141's record starts at 8192 + 146 * 4124, 8 bytes
  // before a multiple of 4096.
  create(testing::light_create_params(160 * kBlock, kBlock));
  ASSERT_EQ(body().meta_blocks, 5u);
  ASSERT_EQ((raw::record_offset(body(), true, 141) + 8) % 4096, 0u);
  store(141, 1);
  {
    auto c = open();
    ASSERT_TRUE(c.ok());
    const std::vector<uint8_t> data = pattern(2);
    const BlockWrite write{141, data, false};
    platform::inject_torn_crash_after(1, platform::Tear::AtFirstPage);  // the journal, then 8 bytes
    (void)c.value()->write_blocks(Region::Data, std::span(&write, 1));
    c.value().reset();
    platform::clear_file_faults();
  }
  auto c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(read_block(*c.value(), 141) == std::vector<uint8_t>(kBlock, 0));
  EXPECT_FALSE(c.value()->has_record(Region::Data, 141).value());
}

// Copies a later batch wrote over a journal's own, before the journal of its own went out, are not
// the journal's batch: the next open takes none of them. Block 5 goes out with a copy; then blocks 4
// and 5 go out with copies, the second of which overwrites the first batch's copy of block 5, and
// the process dies before their journal.
TEST_F(ReserveJournalTest, CopiesOfABatchWhoseJournalNeverCameAreNotTaken) {
  store(5, 1);
  {
    auto c = open();
    ASSERT_TRUE(c.ok());
    const std::vector<uint8_t> first = pattern(2), second = pattern(3);
    const BlockWrite one{5, first, true};
    ASSERT_TRUE(c.value()->write_blocks(Region::Data, std::span(&one, 1)).ok());
    const BlockWrite two[] = {{4, second, true}, {5, second, true}};
    platform::inject_crash_after(2);  // both copies go out, their journal does not
    (void)c.value()->write_blocks(Region::Data, two);
    c.value().reset();
    platform::clear_file_faults();
  }
  auto c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(read_block(*c.value(), 5), pattern(2));
  EXPECT_EQ(read_block(*c.value(), 4), std::vector<uint8_t>(kBlock, 0));
}

// The journal's runs name the records their write will carry: a record of theirs that fails but
// was never rewritten is damage, which stays visible instead of turning into zeros.
TEST_F(ReserveJournalTest, ARecordDamagedOtherwiseStillFails) {
  store(7, 3);
  {
    auto c = open();
    ASSERT_TRUE(c.ok());
    const std::vector<uint8_t> data = pattern(4);
    const BlockWrite write{7, data, false};
    platform::inject_crash_after(1);  // the journal goes out, the record in place never does
    (void)c.value()->write_blocks(Region::Data, std::span(&write, 1));
    c.value().reset();
    platform::clear_file_faults();
  }
  raw::flip_byte(path_, raw::record_offset(body(), true, 7) + 12 + 100);
  auto c = open();
  ASSERT_TRUE(c.ok());
  std::vector<uint8_t> out(kBlock);
  EXPECT_TRUE(failed_with(c.value()->read_block(Region::Data, 7, out), Status::Corrupted,
                          "block 7 failed integrity check"));
}

TEST_F(ReserveJournalTest, OnlyACleanCloseClearsTheJournal) {
  auto c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value()->closed_uncleanly()) << "a new container";
  EXPECT_TRUE(journal_on_disk()) << "a writable open marks its session";
  ASSERT_TRUE(c.value()->write_block(Region::Data, 1, pattern(1)).ok());
  c.value().reset();  // written since the last sync

  c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.value()->closed_uncleanly());
  c.value()->note_bitmap_rebuilt();
  ASSERT_TRUE(c.value()->sync().ok());
  c.value().reset();
  const raw::Body b = body();
  for (uint64_t i = 1; i < b.meta_blocks; ++i)
    EXPECT_TRUE(raw::never_written(raw::read_bytes(path_, raw::record_offset(b, false, i), kBlock + 28))) << i;

  c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value()->closed_uncleanly());
  c.value().reset();
  c = open(read_only());
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value()->closed_uncleanly()) << "the writable session before closed cleanly";
}

// Which blocks the device writes back with a copy: those whose new record keeps bytes stored before.
TEST_F(ReserveJournalTest, TheDeviceCopiesTheBlocksThatKeepStoredBytes) {
  auto disk = TestDisk::open(path_);
  ASSERT_TRUE(disk.ok());
  BlockDevice& device = disk.value().device();
  auto copied_after_write_out = [&] {
    EXPECT_TRUE(device.write_out().ok());
    auto journal = journal_on_disk();
    return journal ? journal->copies : std::vector<uint64_t>();
  };
  ASSERT_TRUE(device.write(1 * kBlock, pattern(1)).ok());
  ASSERT_TRUE(device.write(2 * kBlock + 100, std::vector<uint8_t>(100, 7)).ok());
  EXPECT_EQ(copied_after_write_out(), std::vector<uint64_t>{}) << "nothing was stored there";

  ASSERT_TRUE(device.write(1 * kBlock + 10, std::vector<uint8_t>(10, 3)).ok());
  ASSERT_TRUE(device.write(2 * kBlock, pattern(2)).ok());
  ASSERT_TRUE(device.write(2 * kBlock + 10, std::vector<uint8_t>(10, 3)).ok());
  EXPECT_EQ(copied_after_write_out(), std::vector<uint64_t>{1}) << "block 2 was replaced whole first";

  ASSERT_TRUE(device.write_metadata(3 * kBlock, pattern(3)).ok());
  ASSERT_TRUE(device.write_deferred(4 * kBlock, pattern(4)).ok());
  ASSERT_TRUE(device.flush().ok());
  auto journal = journal_on_disk();
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->copies.size(), 2u) << "metadata carries what came before it, written whole or not";

  // Bytes a block already holds change nothing: a hole stays a hole, a stored block is not rewritten.
  platform::clear_file_faults();
  ASSERT_TRUE(device.write(8 * kBlock + 10, std::vector<uint8_t>(kBlock, 0)).ok());
  ASSERT_TRUE(device.write_metadata(3 * kBlock, pattern(3)).ok());
  ASSERT_TRUE(device.flush().ok());
  EXPECT_EQ(platform::file_op_count(FileOp::Write), 0u);
  for (uint64_t i : {8, 9}) EXPECT_FALSE(disk.value().container().has_record(Region::Data, i).value());

  // A rewrite writes back a block its caller read and changed: the bytes it left are stored ones
  // wherever the block holds a record, even when the rewrite covers it whole.
  ASSERT_TRUE(device.rewrite(1 * kBlock, pattern(5)).ok());
  ASSERT_TRUE(device.rewrite(9 * kBlock, pattern(5)).ok());
  EXPECT_EQ(copied_after_write_out(), std::vector<uint64_t>{1}) << "block 9 was read as never written";
  disk.value().close();
  disk = TestDisk::open(path_);
  ASSERT_TRUE(disk.ok());
  ASSERT_TRUE(disk.value().device().rewrite(2 * kBlock, pattern(6)).ok());
  ASSERT_TRUE(disk.value().device().write_out().ok());
  journal = journal_on_disk();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->copies, std::vector<uint64_t>{2}) << "a block not read since the open may hold a record";
}

// After a failed flush the blocks written back since the last good one go out again, through the
// reserve: their records in the file may be whole, and a write in place torn without a copy would
// make holes of them. The count of the next write-out's copies says so, and counts the deferred
// blocks the flush that write-out then owes takes along.
TEST_F(ReserveJournalTest, BlocksAFailedFlushMayHaveDroppedGoAgainWithCopies) {
  auto disk = TestDisk::open(path_);
  ASSERT_TRUE(disk.ok());
  BlockDevice& device = disk.value().device();
  ASSERT_TRUE(device.write(1 * kBlock, pattern(1)).ok());
  ASSERT_TRUE(device.write_metadata(3 * kBlock, pattern(3)).ok());
  ASSERT_TRUE(device.flush().ok());
  ASSERT_TRUE(device.write(2 * kBlock, pattern(2)).ok());
  ASSERT_TRUE(device.write_metadata(3 * kBlock, pattern(4)).ok());
  platform::inject_file_fault(FileOp::Flush, 1, EIO);
  ASSERT_FALSE(device.flush().ok());
  ASSERT_TRUE(device.write_deferred(4 * kBlock, pattern(5)).ok());
  EXPECT_EQ(device.pending_copies(), 3u);
  ASSERT_TRUE(device.write_out().ok());
  auto journal = journal_on_disk();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->copies, (std::vector<uint64_t>{2, 3, 4}));
}

// The engine changes what a block points at before the pointer, which may sit in a lower block:
// blocks with copies go out in the order they were changed, also across the batches and journals
// of one write-out. 1,100 structure blocks changed from the last to the first, behind 1,000 blocks
// of data, take two batches and many journals: their records carry counters in that order.
TEST_F(ReserveJournalTest, BlocksWithCopiesGoOutInTheOrderTheyChangedAcrossBatches) {
  std::filesystem::remove(path_);
  constexpr uint64_t kStructure = 1100, kData = 1000;
  auto disk = TestDisk::create(path_, testing::light_create_params((kStructure + kData) * kBlock, kBlock),
                               kStructure + kData + 8);
  ASSERT_TRUE(disk.ok());
  BlockDevice& device = disk.value().device();
  ASSERT_LT(disk.value().container().batch_blocks(), kStructure + kData);
  for (uint64_t i = 0; i < kData; ++i) ASSERT_TRUE(device.write((kStructure + i) * kBlock, pattern(1)).ok());
  for (uint64_t i = kStructure; i-- > 0;) ASSERT_TRUE(device.write_metadata(i * kBlock, pattern(2)).ok());
  ASSERT_TRUE(device.write_out().ok());
  const raw::Body b = body();
  auto counter = [&](uint64_t index) {
    return load_be64(raw::read_bytes(path_, raw::record_offset(b, true, index), 12).data() + 4);
  };
  uint64_t last = counter(kStructure + kData - 1);
  for (uint64_t i = kStructure; i-- > 0;) {
    const uint64_t next = counter(i);
    ASSERT_LT(last, next) << "block " << i;
    last = next;
  }
}

// A session that dies leaves blocks it wrote unmarked in the bitmap; the next writable open counts
// them from the records.
TEST_F(ReserveJournalTest, TheBitmapIsRebuiltAfterASessionThatDied) {
  {
    auto disk = TestDisk::open(path_);
    ASSERT_TRUE(disk.ok());
    for (uint64_t i = 0; i < 5; ++i) ASSERT_TRUE(disk.value().device().write(i * kBlock, pattern(1)).ok());
    ASSERT_TRUE(disk.value().device().write_out().ok());
    EXPECT_EQ(disk.value().device().used_blocks(), 5u);
    platform::inject_crash_after(0);
  }
  platform::clear_file_faults();
  {
    auto disk = TestDisk::open(path_, read_only());
    ASSERT_TRUE(disk.ok());
    EXPECT_EQ(disk.value().device().used_blocks(), 0u) << "the bitmap as the session left it";
  }
  auto disk = TestDisk::open(path_);
  ASSERT_TRUE(disk.ok());
  EXPECT_EQ(disk.value().device().used_blocks(), 5u);
  disk.value().close();
  auto c = open();
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c.value()->closed_uncleanly()) << "the rebuilt bitmap was synced before the clean close";
}

// The bitmap goes to the file at flushes, so a block it marks may have become a hole since: the
// repair makes one of a block written whole whose write in place was torn. The rebuilt bitmap
// looks at each block the journal names and leaves that one unmarked.
TEST_F(ReserveJournalTest, TheRebuiltBitmapLeavesABlockTheRepairMadeAHoleUnmarked) {
  ASSERT_NO_FATAL_FAILURE(tear_a_whole_block_write_in_place());
  auto disk = TestDisk::open(path_);
  ASSERT_TRUE(disk.ok());
  EXPECT_FALSE(disk.value().container().has_record(Region::Data, 2).value()) << "repaired into a hole";
  EXPECT_EQ(disk.value().device().used_blocks(), 4u);
  // The rebuilt bitmap is synced at once; then the session's own journal replaces the found one,
  // before any trim can discard a record that one names.
  auto journal = journal_on_disk();
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->copies.empty() && journal->runs.empty());
  disk.value().close();
  auto bitmap = raw::open_record(path_, body(), raw::master_key(path_, kTestPassword), false, 0);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->front(), 0b11011) << "blocks 0, 1, 3 and 4 in use";
}

// Two kills in a row: the first tears the write in place of block 2, written whole, which the next
// open repairs into a hole; the second kills that next session at any of its writes, its open's
// included, while it writes block 6. Once a session after them closed cleanly, the bitmap marks
// exactly the blocks that hold records: the hole's bit did not outlive the journal naming it.
TEST_F(ReserveJournalTest, AfterTwoKillsTheBitmapMarksExactlyTheBlocksWithRecords) {
  ASSERT_NO_FATAL_FAILURE(tear_a_whole_block_write_in_place());
  const std::string torn = dir_.file("torn.vault");
  std::filesystem::copy_file(path_, torn);
  for (const bool tear : {false, true}) {
    for (uint64_t survivors = 0;; ++survivors) {
      SCOPED_TRACE(::testing::Message() << (tear ? "torn" : "cut") << " after " << survivors << " writes");
      std::filesystem::copy_file(torn, path_, std::filesystem::copy_options::overwrite_existing);
      tear ? platform::inject_torn_crash_after(survivors) : platform::inject_crash_after(survivors);
      if (auto disk = TestDisk::open(path_); disk.ok()) {
        (void)disk.value().device().write(6 * kBlock, pattern(3));
        (void)disk.value().device().write_out();
      }
      const bool cut = platform::file_change_count() > survivors;
      platform::clear_file_faults();
      TestDisk::open(path_).value().close();
      auto c = open();
      ASSERT_TRUE(c.ok());
      EXPECT_FALSE(c.value()->closed_uncleanly());
      std::vector<uint8_t> bitmap(kBlock);
      ASSERT_TRUE(c.value()->read_block(Region::Meta, 0, bitmap).ok());
      for (uint64_t i = 0; i < 16; ++i)
        EXPECT_EQ(bitmap[i / 8] >> (i % 8) & 1, c.value()->has_record(Region::Data, i).value() ? 1 : 0) << i;
      if (!cut || ::testing::Test::HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace kx
