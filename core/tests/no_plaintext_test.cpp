// Only ciphertext reaches the container file: after files with a recognisable pattern are written
// and synced, and again after the vault is closed, neither their bytes, nor their names, nor the
// volume's own structures, nor the password, the master key or any key derived from it appear
// anywhere in the file.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "crypto/kdf.h"
#include "fs_fixture.h"
#include "raw_container.h"
#include "testing/files.h"

namespace kx {
namespace {

constexpr char kMarker[] = "KX-PLAINTEXT-MARKER-7f3a9c";
constexpr char kSecretName[] = "Geheime Notizen zum Projekt.txt";

struct Needle {
  std::string what;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> to_vector(ByteView view) { return {view.begin(), view.end()}; }
std::vector<uint8_t> to_vector(const std::string& text) { return {text.begin(), text.end()}; }

// The long name as a directory entry stores it: UTF-16, little-endian (ASCII here).
std::vector<uint8_t> utf16le(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// The marker, numbered every 64 bytes so that no two blocks of a file hold the same plaintext.
std::string marked_bytes(size_t size) {
  std::string out;
  for (size_t i = 0; out.size() < size; ++i) {
    std::string line = std::string(kMarker) + " " + std::to_string(i) + " ";
    line.resize(64, '.');
    out += line;
  }
  out.resize(size);
  return out;
}

::testing::AssertionResult holds_none(const std::string& path, const std::vector<Needle>& needles) {
  const std::vector<uint8_t> file = testing::read_file_bytes(path);
  for (const Needle& needle : needles) {
    const auto found = std::search(file.begin(), file.end(),
                                   std::boyer_moore_searcher(needle.bytes.begin(), needle.bytes.end()));
    if (found != file.end())
      return ::testing::AssertionFailure() << needle.what << " at offset " << (found - file.begin());
  }
  return ::testing::AssertionSuccess();
}

class NoPlaintextTest : public FsTest {
 protected:
  // What must never be found in the file; the keys as the raw reader derives them from the header.
  std::vector<Needle> needles() const {
    const raw::Image copy_a = raw::read_copy(path_, raw::A);
    const std::string text = kPassword;
    SecureBytes password(text.begin(), text.end());
    SecureBytes derived = kdf_derive(password, raw::kdf_of(copy_a), 32).value();
    SecureBytes master = raw::master_key(path_, kPassword);
    std::vector<Needle> found = {
        {"the file's bytes", to_vector(std::string(kMarker))},
        {"the file's long name", utf16le("Geheime Notizen")},
        {"the volume label", to_vector(std::string("CORBALANT"))},
        {"the password", to_vector(std::string(kPassword))},
        {"the password's key derivation", to_vector(ByteView(derived))},
        {"the password slot's key", to_vector(ByteView(raw::slot_key(derived, 0)))},
        {"the master key", to_vector(ByteView(master))},
    };
    for (const char* label : {"kx/header", "kx/data", "kx/map"})
      found.push_back({std::string("the key ") + label, to_vector(ByteView(raw::subkey(master, label)))});
    return found;
  }

  // The volume's boot sector as the data region holds it: its first 64 bytes are plaintext that
  // nobody chose, unlike the needles above.
  Needle boot_sector() const {
    const raw::Body body = raw::body_of(path_, kPassword);
    auto block = raw::open_record(path_, body, raw::master_key(path_, kPassword), true, 0);
    EXPECT_TRUE(block.has_value());
    return {"the boot sector", std::vector<uint8_t>(block->begin(), block->begin() + 64)};
  }

  // Whether some data record holds the marker once decrypted: the search would find plaintext.
  bool marker_in_plaintext() const {
    const raw::Body body = raw::body_of(path_, kPassword);
    const SecureBytes master = raw::master_key(path_, kPassword);
    const std::string marker = kMarker;
    for (uint64_t i = 0; i < body.data_blocks; ++i) {
      auto block = raw::open_record(path_, body, master, true, i);
      if (block && std::search(block->begin(), block->end(), marker.begin(), marker.end()) != block->end())
        return true;
    }
    return false;
  }
};

TEST_F(NoPlaintextTest, ContainerFileHoldsNeitherFileBytesNorKeys) {
  kx_create_params params = fs_params();
  params.block_size = 16384;
  VaultPtr vault = create_vault(params);
  // A cache of 8 blocks: records are also written when blocks are evicted in the middle of writes.
  const kx_fs_params small_cache{sizeof(kx_fs_params), 8};
  FsPtr fs = begin(vault.get(), &small_cache);
  ASSERT_EQ(kx_fs_mkdir(fs.get(), "/docs", nullptr), 0);
  write_file(fs.get(), std::string("/docs/") + kSecretName, marked_bytes(1u << 20));
  write_file(fs.get(), "/short.txt", marked_bytes(100));
  write_file(fs.get(), "/gone.txt", marked_bytes(200000));
  ASSERT_EQ(kx_fs_unlink(fs.get(), "/gone.txt", nullptr), 0);
  uint64_t patched = open_file(fs.get(), std::string("/docs/") + kSecretName, KX_FS_O_WRITE);
  write_at(fs.get(), patched, 50000, std::string(kMarker) + " patched in place");
  ASSERT_EQ(kx_fs_release(fs.get(), patched), 0);
  ASSERT_EQ(kx_fs_sync(fs.get()), 0) << kx_last_error_message();

  ASSERT_TRUE(marker_in_plaintext());
  std::vector<Needle> all = needles();
  all.push_back(boot_sector());
  EXPECT_TRUE(holds_none(path_, all)) << "after sync";

  fs.reset();
  vault.reset();
  EXPECT_TRUE(holds_none(path_, all)) << "after close";
}

}  // namespace
}  // namespace kx
