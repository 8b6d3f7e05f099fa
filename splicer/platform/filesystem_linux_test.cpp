// What a join meets on each kind of file system (filesystem.h), by table:
// where room is reserved, which path is the faster, whether a cut waits,
// whether blocks are shared, and what a file's identity needs there.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "splicer/platform/filesystem.h"

namespace {

// `expected` in the order of FileSystemFacts: reserve, writesBeatCopies,
// cutWaits, sharesBlocks, filePerSpelling, layered.
struct FactsCase {
  const char* name;
  std::uint32_t type;
  FileSystemFacts expected;
};

const FactsCase kCases[] = {
    {"Ext4", 0xEF53, {true, true, false, false, false, false}},
    {"Tmpfs", 0x01021994, {false, false, false, false, false, false}},
    {"Xfs", 0x58465342, {false, true, true, true, false, false}},
    {"Btrfs", 0x9123683E, {true, true, false, true, false, false}},
    {"Fuse", 0x65735546, {true, true, false, false, true, false}},
    {"Overlay", 0x794C7630, {true, false, false, false, false, true}},
    // what cannot be asked, and a file system not measured yet (NFS)
    {"NotAsked", 0, {true, false, false, false, false, false}},
    {"Nfs", 0x6969, {true, false, false, false, false, false}},
};

class FileSystemFactsTest : public testing::TestWithParam<FactsCase> {};

TEST_P(FileSystemFactsTest, FollowTheKindOfFileSystem) {
  const FactsCase& c = GetParam();
  const FileSystemFacts facts = fileSystemFacts(c.type);
  EXPECT_EQ(facts.reserve, c.expected.reserve);
  EXPECT_EQ(facts.writesBeatCopies, c.expected.writesBeatCopies);
  EXPECT_EQ(facts.cutWaits, c.expected.cutWaits);
  EXPECT_EQ(facts.sharesBlocks, c.expected.sharesBlocks);
  EXPECT_EQ(facts.filePerSpelling, c.expected.filePerSpelling);
  EXPECT_EQ(facts.layered, c.expected.layered);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FileSystemFactsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FactsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
