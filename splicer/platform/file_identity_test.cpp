// The identity rule (files.h): which two identities are one file, and which
// may be. Windows gives a file two keys of two kinds, and a handle may answer
// either or both; each key is compared only with its own kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splicer/platform/files.h"

namespace {

constexpr std::uint64_t kVolume64 = 0x1D5A3C4B5A000000;  // FileIdInfo's serial number
constexpr std::uint64_t kVolume32 = 0x5A000000;          // the older one, of the same volume
constexpr std::uint64_t kIndex = 0x0005000000012345;     // NTFS: the file's record number

// The first key only (FileIdInfo, or POSIX's device and inode).
FileIdentity idOnly(std::uint64_t volume, std::uint64_t high, std::uint64_t low) {
  return FileIdentity{volume, high, low};
}

// The second key only: the index and 32-bit serial of the older call, as a
// client of a share that refuses FileIdInfo answers.
FileIdentity indexOnly(std::uint64_t volume, std::uint64_t index) {
  FileIdentity identity{0, 0, 0};
  identity.idKnown = false;
  identity.indexKnown = true;
  identity.indexVolume = volume;
  identity.index = index;
  return identity;
}

// Both keys, as a local NTFS file answers: its 128-bit id is the index
// widened.
FileIdentity both(std::uint64_t volume, std::uint64_t high, std::uint64_t low,
                  std::uint64_t indexVolume, std::uint64_t index) {
  FileIdentity identity = idOnly(volume, high, low);
  identity.indexKnown = true;
  identity.indexVolume = indexVolume;
  identity.index = index;
  return identity;
}

struct IdentityCase {
  const char* name;
  FileIdentity a;
  FileIdentity b;
  bool same;
};

std::vector<IdentityCase> identityCases() {
  const FileIdentity local = both(kVolume64, 0, kIndex, kVolume32, kIndex);
  return {
      {"TheFileItself", local, local, true},
      {"AnotherFileOfTheVolume", local, both(kVolume64, 0, kIndex + 1, kVolume32, kIndex + 1),
       false},
      // \\server\share\x.m2t whose client answers the older call only, and
      // the same file named locally
      {"ShareThatAnswersTheIndexOnly", indexOnly(kVolume32, kIndex), local, true},
      {"ShareThatAnswersTheIndexOnlyAnotherFile", indexOnly(kVolume32, kIndex + 1), local, false},
      // a share that reports another serial number with the 128-bit id
      {"ShareWithAnotherSerialForTheId", both(0x0000000077770000, 0, kIndex, kVolume32, kIndex),
       local, true},
      // ReFS: two files whose 64-bit indexes agree; their 128-bit ids decide
      {"RefsIdsDecideOnOneVolume", both(kVolume64, 7, kIndex, kVolume32, kIndex),
       both(kVolume64, 9, kIndex, kVolume32, kIndex), false},
      {"RefsTheFileItself", both(kVolume64, 7, kIndex, kVolume32, kIndex),
       both(kVolume64, 7, kIndex, kVolume32, kIndex), true},
      // nothing in common to compare: not taken for one file
      {"NoKeyOfTheSameKind", idOnly(kVolume64, 0, kIndex), indexOnly(kVolume32, kIndex), false},
      // POSIX: the same inode number on two devices
      {"SameIdOnAnotherVolume", idOnly(2049, 0, 1234), idOnly(2050, 0, 1234), false},
      {"PosixTheFileItself", idOnly(2049, 0, 1234), idOnly(2049, 0, 1234), true},
  };
}

class IdentityTest : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTest, IsTheSameFileOnlyByAKeyOfTheSameKind) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(sameIdentity(c.a, c.b), c.same);
  EXPECT_EQ(sameIdentity(c.b, c.a), c.same);
}

INSTANTIATE_TEST_SUITE_P(Keys, IdentityTest, ::testing::ValuesIn(identityCases()),
                         [](const ::testing::TestParamInfo<IdentityCase>& info) {
                           return std::string(info.param.name);
                         });

// A file of the same length and modification time on the same volume may
// be the same file (a FUSE card's other spelling): the volume is told by
// either key's serial number.
TEST(MaybeSameFileTest, TakesTheVolumeFromEitherKey) {
  auto regular = [](FileIdentity identity) {
    identity.regular = true;
    identity.size = 188000;
    identity.modified = 133000000000000000u;
    return identity;
  };
  const FileIdentity local = regular(both(kVolume64, 0, kIndex, kVolume32, kIndex));
  EXPECT_TRUE(maybeSameFile(regular(indexOnly(kVolume32, kIndex + 5)), local));
  EXPECT_TRUE(maybeSameFile(regular(idOnly(kVolume64, 0, kIndex + 5)), local));
  EXPECT_FALSE(maybeSameFile(regular(indexOnly(kVolume32 + 1, kIndex + 5)), local));
  FileIdentity shorter = regular(indexOnly(kVolume32, kIndex + 5));
  shorter.size = 187812;
  EXPECT_FALSE(maybeSameFile(shorter, local));
}

// One length and one modification time: another file where the ids of both
// are sound (`cp -p` on ext4), the same one where they cannot tell spellings
// (a FUSE card) or layers (an overlay) apart.
struct TwinCase {
  const char* name;
  bool soundA;
  bool soundB;
  bool layeredA;
  std::uint64_t volumeB;
  std::uint64_t fileB;
  bool same;
};

class TwinTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(TwinTest, OneLengthAndOneTimeAreNoIdentityWhereIdsAreSound) {
  const TwinCase& c = GetParam();
  auto twin = [](std::uint64_t volume, std::uint64_t file, bool sound, bool layered) {
    FileIdentity identity = idOnly(volume, 0, file);
    identity.regular = true;
    identity.size = 399876;
    identity.modified = 1798000000123456789u;
    identity.idsSound = sound;
    identity.layered = layered;
    return identity;
  };
  const FileIdentity a = twin(2049, 1234, c.soundA, c.layeredA);
  const FileIdentity b = twin(c.volumeB, c.fileB, c.soundB, false);
  EXPECT_EQ(maybeSameFile(a, b), c.same);
  EXPECT_EQ(maybeSameFile(b, a), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Twins, TwinTest,
    ::testing::Values(TwinCase{"AnotherFileOnExt4", true, true, false, 2049, 5678, false},
                      TwinCase{"TheFileItselfOnExt4", true, true, false, 2049, 1234, true},
                      TwinCase{"AnotherSpellingOnAFuseCard", false, false, false, 2049, 5678, true},
                      // the overlay's view of a lower layer's file, on its own device
                      TwinCase{"OverlayViewOfALayersFile", false, true, true, 2050, 1234, true},
                      TwinCase{"OverlayAndAnotherFile", false, true, true, 2050, 5678, false}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

}  // namespace
