// The two tables behind hidden files, asked directly: the mount's hidden names (where each leads)
// and the layer's hidden nodes (which name FUSE gave each node). Names nobody gave, or given in
// another folder, are the common case, since any program may name a file so: each lookup answers
// them as unknown.
#include <linux/fuse.h>

#include <gtest/gtest.h>

#include <string>

#include "fsp/hidden_nodes.h"
#include "mount/unlinked_files.h"
#include "mount_fixture.h"

namespace kxwin::testing {
namespace {

using HiddenNamesTest = HandlersTest;

constexpr char kHidden[] = "/d/.fuse_hidden0000000a00000001";
// Names of the hidden form that lead nowhere: another node's, another counter's, the same name in
// another folder or in the root.
constexpr const char* kUnknown[] = {"/d/.fuse_hidden0000000b00000001", "/d/.fuse_hidden0000000a00000002",
                                    "/e/.fuse_hidden0000000a00000001", "/.fuse_hidden0000000a00000001"};

TEST_F(HiddenNamesTest, AHiddenNameLeadsToItsFileFromItsFolderAloneUntilItGoes) {
  kxwin_volume* volume = &volume_record_;
  ASSERT_EQ(kx_fs_mkdir(fs_, "/d", nullptr), 0);
  ASSERT_EQ(kx_fs_mkdir(fs_, "/e", nullptr), 0);
  ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/d/f", "data"));
  std::string kept;
  for (const char* name : kUnknown) EXPECT_FALSE(kept_path_of(volume, name, &kept)) << "before: " << name;

  ASSERT_EQ(hide_open_file(volume, "/d/f", kHidden), STATUS_SUCCESS);
  ASSERT_TRUE(kept_path_of(volume, kHidden, &kept));
  EXPECT_TRUE(is_unlinked_path(kept)) << kept;
  std::string alone;
  ASSERT_TRUE(kept_path_of(volume, last_level(kHidden), &alone)) << "the name alone, for a file whose folder went";
  EXPECT_EQ(alone, kept);
  for (const char* name : kUnknown) {
    EXPECT_FALSE(kept_path_of(volume, name, &alone)) << name;
    EXPECT_FALSE(forget_hidden(volume, name)) << name;
  }
  EXPECT_EQ(core_listing(fs_, KX_FS_SET_ASIDE_FOLDER).size(), 1u) << "an unknown name removes nothing";

  EXPECT_TRUE(forget_hidden(volume, kHidden));
  EXPECT_FALSE(kept_path_of(volume, kHidden, &alone));
  EXPECT_FALSE(forget_hidden(volume, kHidden)) << "a name goes once";
  EXPECT_EQ(core_listing(fs_, KX_FS_SET_ASIDE_FOLDER), std::vector<std::string>{}) << "the file went with its name";
}

// The target of a rename is named before the rename proper: the name leads to the target where it
// is, then nowhere once a rename replaced it, or on to it under its name when the rename failed.
TEST_F(HiddenNamesTest, ARenameTargetsHiddenNameFollowsWhatTheRenameDid) {
  kxwin_volume* volume = &volume_record_;
  ASSERT_EQ(kx_fs_mkdir(fs_, "/d", nullptr), 0);
  for (const bool renamed : {false, true}) {
    SCOPED_TRACE(renamed ? "renamed" : "failed");
    ASSERT_NO_FATAL_FAILURE(write_through_core(fs_, "/d/f", "data"));
    name_rename_target(volume, "/d/f", kHidden);
    std::string kept;
    ASSERT_TRUE(kept_path_of(volume, kHidden, &kept));
    EXPECT_EQ(kept, "/d/f");
    if (renamed) ASSERT_EQ(kx_fs_unlink(fs_, "/d/f", nullptr), -24) << "held meanwhile";
    settle_hidden_target(volume, "/d/f", renamed);
    ASSERT_TRUE(kept_path_of(volume, kHidden, &kept));
    EXPECT_EQ(kept, renamed ? "" : "/d/f");
    for (const char* name : kUnknown) EXPECT_FALSE(kept_path_of(volume, name, &kept)) << name;
    EXPECT_TRUE(forget_hidden(volume, kHidden));
    EXPECT_EQ(core_listing(fs_, "/d"), std::vector<std::string>{"f"}) << "a name that led to the file's place removes nothing";
    ASSERT_EQ(kx_fs_unlink(fs_, "/d/f", nullptr), 0) << "no longer held";
  }
}

// Only the name FUSE gave a node waits for the kernel to forget the node; a program's unlink of any
// name, and FUSE's of a name it never gave, removes at once.
TEST_F(HiddenNamesTest, AHiddenNodeIsKnownByTheNameFuseGaveItUntilTheKernelForgetsIt) {
  FspFileSystem* fs = &file_system_;
  for (const char* name : kUnknown) EXPECT_TRUE(unlinks_now(fs, name, false)) << "before: " << name;
  note_hidden_node(fs, kHidden);
  EXPECT_FALSE(unlinks_now(fs, kHidden, false)) << "FUSE's own removal waits";
  EXPECT_EQ(fs->hidden_node_count, 1u);
  for (const char* name : {"/d/.fuse_hidden0000000b00000001", "/d/.fuse_hidden0000000a00000002"})
    EXPECT_TRUE(unlinks_now(fs, name, false)) << name;

  // The kernel forgets another node, then this one; the name goes with it (the handlers remove it).
  fuse_in_header forget{};
  forget.opcode = FUSE_FORGET;
  forget.nodeid = 0xb;
  forget_hidden_nodes(fs, forget, nullptr, 0);
  EXPECT_FALSE(unlinks_now(fs, kHidden, false)) << "another node's forget leaves it";
  forget.nodeid = 0xa;
  forget_hidden_nodes(fs, forget, nullptr, 0);
  EXPECT_EQ(fs->hidden_node_count, 0u);
  EXPECT_TRUE(unlinks_now(fs, kHidden, false));

  note_hidden_node(fs, kHidden);
  EXPECT_TRUE(unlinks_now(fs, kHidden, true)) << "a program's unlink removes at once";
  EXPECT_EQ(fs->hidden_node_count, 0u);
}

}  // namespace
}  // namespace kxwin::testing
