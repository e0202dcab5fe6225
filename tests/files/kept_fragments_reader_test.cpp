// FRAGMENTS.DAT read back after damage: an entry a crash tore, or bytes
// that are no entry, must not hide the whole entries kept after them; the
// fragments they hold have been cut from their files and are nowhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "files/fragments.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::write_bytes;

// The side file's entry for a file of one 44-byte record and the tail.
Bytes entry_for(const testing::TempDir& dir, const std::string& file, const Bytes& tail) {
  Bytes records(44 + tail.size(), 'R');
  std::copy(tail.begin(), tail.end(), records.begin() + 44);
  write_bytes(dir.file(file), records);
  std::remove(dir.file(fragments_file_name).c_str());
  EXPECT_TRUE(keep_trailing_fragment(dir.folder(), file, 44));
  return read_bytes(dir.file(fragments_file_name));
}

Bytes join(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes first(const Bytes& b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(KeptFragmentsReader, WholeEntriesAfterDamageAreReadBack) {
  testing::TempDir dir;
  const Bytes a = entry_for(dir, "INITIAL.DAT", {'A', 'A', 'A'});
  const Bytes b = entry_for(dir, "KASTERO.DAT", {'B'});
  Bytes spoilt = a;
  spoilt[30] ^= 1;  // a byte of the name: the checksum no longer holds
  struct Case {
    const char* side_file;
    Bytes bytes;
    std::vector<std::string> files;  // of the entries read back
    bool sound;
  };
  const Case cases[] = {
      {"two entries", join({a, b}), {"INITIAL.DAT", "KASTERO.DAT"}, true},
      {"an entry torn in its header, then one kept after the restart",
       join({a, first(b, 20), b}),
       {"INITIAL.DAT", "KASTERO.DAT"},
       false},
      {"an entry torn in its fragment, then one kept after the restart",
       join({first(a, a.size() - 3), b}),
       {"KASTERO.DAT"},
       false},
      {"bytes that are no entry between two",
       join({a, Bytes(7, 0), b}),
       {"INITIAL.DAT", "KASTERO.DAT"},
       false},
      {"an entry whose checksum fails", join({spoilt, b}), {"KASTERO.DAT"}, false},
      {"the torn end alone", join({a, first(b, 30)}), {"INITIAL.DAT"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side_file);
    write_bytes(dir.file(fragments_file_name), c.bytes);
    std::vector<std::string> files;
    std::vector<Bytes> fragments;
    const bool sound = each_kept_fragment(dir.folder(), [&](const KeptFragment& f) {
      files.push_back(f.file);
      fragments.push_back(f.bytes);
    });
    EXPECT_EQ(sound, c.sound);
    EXPECT_EQ(files, c.files);
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(fragments[i], files[i] == "INITIAL.DAT" ? Bytes({'A', 'A', 'A'}) : Bytes{'B'});
  }
}

TEST(KeptFragmentsReader, AnEntryInsideAFragmentIsPartOfItsFragment) {
  // A record file may hold anything, a side file's entry too: it is kept
  // as the bytes of the fragment and read back as such, not as an entry.
  testing::TempDir dir;
  const Bytes inner = entry_for(dir, "KASTERO.DAT", {'B'});
  Bytes records(200 + inner.size(), 'R');
  std::copy(inner.begin(), inner.end(), records.begin() + 200);
  write_bytes(dir.file("RECORDS"), records);
  std::remove(dir.file(fragments_file_name).c_str());
  ASSERT_TRUE(keep_trailing_fragment(dir.folder(), "RECORDS", 200));
  std::vector<KeptFragment> all;
  EXPECT_TRUE(each_kept_fragment(dir.folder(), [&](const KeptFragment& f) { all.push_back(f); }));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].file, "RECORDS");
  EXPECT_EQ(all[0].offset, 200u);
  EXPECT_EQ(all[0].bytes, inner);
}

}  // namespace
}  // namespace kastero
