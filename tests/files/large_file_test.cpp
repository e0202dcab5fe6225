// Data files past 4 GiB: every offset, length and count of records is
// reckoned in 64 bits, so the records beyond it are read, rewritten and
// appended where they are, and a removal keeps them.
//
// Reading and appending run on sparse files on disk: 4 GiB of hole, then
// records written at the end, which costs no space. A removal writes every
// record it keeps, 4 GiB twice over, so it runs through a file system in
// memory that keeps runs of zeros as holes, as the disk's sparse files do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/fragments.hpp"
#include "files/little_endian.hpp"
#include "files/record_removal.hpp"
#include "files/record_scanner.hpp"
#include "master/master_file.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;

constexpr uint64_t four_gib = uint64_t{1} << 32;

// A record that carries its account number and a pattern of its own.
Bytes record_of(int32_t account, std::size_t size) {
  Bytes r(size);
  store_i32(r.data(), account);
  for (std::size_t i = 4; i < size; ++i)
    r[i] = static_cast<unsigned char>('A' + (account + i) % 26);
  return r;
}

// A file of `length` bytes that are a hole but for the pieces written at
// their offsets. False when the file system takes no file that long.
bool make_sparse(const std::string& name, uint64_t length,
                 const std::map<uint64_t, Bytes>& pieces) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(length)) == 0;
  for (const auto& [offset, bytes] : pieces) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                   static_cast<ssize_t>(bytes.size());
  }
  return ::close(fd) == 0 && ok;
}

Bytes read_at(const std::string& name, uint64_t offset, std::size_t size) {
  Bytes b(size);
  const int fd = ::open(name.c_str(), O_RDONLY);
  const ssize_t n = fd < 0 ? -1 : ::pread(fd, b.data(), size, static_cast<off_t>(offset));
  if (fd >= 0) ::close(fd);
  b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return b;
}

uint64_t length_of(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<KeptFragment> kept_fragments(const Folder& folder) {
  std::vector<KeptFragment> all;
  EXPECT_TRUE(each_kept_fragment(folder, [&](const KeptFragment& f) { all.push_back(f); }));
  return all;
}

TEST(LargeFiles, ALedgerPast4GiBIsReadAndAppendedToWhereItsRecordsAre) {
  constexpr std::size_t size = 44;
  // The first record that crosses 4 GiB, two before it and one after.
  constexpr uint64_t crossing = four_gib / size;
  static_assert(crossing * size < four_gib && (crossing + 1) * size > four_gib);
  const uint64_t records = crossing + 2;
  const Bytes fragment{'T', 'O', 'R', 'N', '!'};
  std::map<uint64_t, Bytes> pieces;
  for (uint64_t i = crossing - 2; i < records; ++i)
    pieces[i * size] = record_of(static_cast<int32_t>(i - crossing + 10), size);
  pieces[records * size] = fragment;
  testing::TempDir dir;
  const Folder folder = dir.folder();
  const std::string ledger = dir.file("LEDGER");
  if (!make_sparse(ledger, records * size + fragment.size(), pieces))
    GTEST_SKIP() << "no sparse file of 4 GiB here: " << std::strerror(errno);

  {
    RecordScanner scan(folder, "LEDGER", size);
    uint64_t count = 0;
    while (const unsigned char* r = scan.next()) {
      if (count >= crossing - 2) {
        ASSERT_EQ(Bytes(r, r + size), pieces[count * size]) << count;
      }
      ++count;
    }
    EXPECT_FALSE(scan.failed());
    EXPECT_EQ(count, records);
    EXPECT_EQ(scan.fragment_bytes(), fragment.size());
  }
  {
    // The account's records past 4 GiB, found by the skip of a lookup.
    RecordScanner scan(folder, "LEDGER", size);
    const unsigned char* r = scan.next_of_account(11);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Bytes(r, r + size), pieces[(crossing + 1) * size]);
    EXPECT_EQ(scan.next_of_account(11), nullptr);
    EXPECT_EQ(scan.fragment_bytes(), fragment.size());
  }

  // The fragment is kept with its 64-bit offset, then the record goes
  // where the whole records end.
  const Bytes added = record_of(12, size);
  ASSERT_TRUE(append_whole_record(folder, "LEDGER", added.data(), size));
  EXPECT_EQ(length_of(ledger), (records + 1) * size);
  EXPECT_EQ(read_at(ledger, records * size, size), added);
  EXPECT_EQ(read_at(ledger, (records - 1) * size, size), pieces[(records - 1) * size]);
  const auto kept = kept_fragments(folder);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].file, "LEDGER");
  EXPECT_EQ(kept[0].offset, records * size);
  EXPECT_EQ(kept[0].bytes, fragment);
}

TEST(LargeFiles, AMasterFilePast4GiBIsLookedUpAndRewrittenInPlace) {
  constexpr std::size_t size = AccountRecord::size;
  constexpr uint64_t crossing = four_gib / size;
  static_assert(crossing * size < four_gib && (crossing + 1) * size > four_gib);
  const uint64_t records = crossing + 3;
  std::map<uint64_t, Bytes> pieces;
  for (uint64_t i = crossing; i < records; ++i) {
    Bytes r(size);
    const auto n = static_cast<int32_t>(41 + i - crossing);
    encode(make_account(n, "HOLDER " + std::to_string(n), "FAR OUT", 500.0f + n), r.data());
    pieces[i * size] = r;
  }
  testing::TempDir dir;
  const Folder folder = dir.folder();
  const std::string master = dir.file(master_file_name);
  if (!make_sparse(master, records * size, pieces))
    GTEST_SKIP() << "no sparse file of 4 GiB here: " << std::strerror(errno);

  // Read from the end, at (records - 1) * 100.
  EXPECT_EQ(last_account_number(folder), 43);
  AccountRecord found;
  int32_t position = 0;
  ASSERT_EQ(find_master_record(folder, 42, found, &position), Lookup::found);
  EXPECT_EQ(static_cast<uint64_t>(position), crossing + 2);  // 1-based
  EXPECT_EQ(found.name(), "HOLDER 42");

  AccountRecord changed = found;
  changed.balance = 1234.5f;
  ASSERT_TRUE(rewrite_master_record(folder, position, changed, found));
  Bytes want(size);
  encode(changed, want.data());
  EXPECT_EQ(read_at(master, (crossing + 1) * size, size), want);
  EXPECT_EQ(read_at(master, crossing * size, size), pieces[crossing * size]);
  EXPECT_EQ(read_at(master, (crossing + 2) * size, size), pieces[(crossing + 2) * size]);
  EXPECT_EQ(length_of(master), records * size);
}

// A folder in memory whose files hold their bytes in chunks, a chunk of
// zeros that was never written to being no chunk at all: a file of 4 GiB
// of zeros costs nothing to hold, though every byte of it is read and
// written as on disk. Otherwise as the POSIX seam: handles keep a renamed
// file, a rename replaces its target.
class SparseFileSystem final : public FileSystem {
 public:
  static constexpr std::size_t chunk = std::size_t{1} << 20;

  struct File {
    uint64_t length = 0;
    std::map<uint64_t, std::unique_ptr<unsigned char[]>> chunks;  // by index

    void copy_out(uint64_t at, unsigned char* to, std::size_t n) const {
      while (n > 0) {
        const std::size_t in = at % chunk, part = std::min(n, chunk - in);
        const auto c = chunks.find(at / chunk);
        if (c == chunks.end()) {
          std::memset(to, 0, part);
        } else {
          std::memcpy(to, c->second.get() + in, part);
        }
        at += part, to += part, n -= part;
      }
    }
    void copy_in(uint64_t at, const unsigned char* from, std::size_t n) {
      static const unsigned char zeros[chunk] = {};
      while (n > 0) {
        const std::size_t in = at % chunk, part = std::min(n, chunk - in);
        auto c = chunks.find(at / chunk);
        if (c == chunks.end() && std::memcmp(from, zeros, part) != 0) {
          auto fresh = std::make_unique<unsigned char[]>(chunk);  // zeroed
          c = chunks.emplace(at / chunk, std::move(fresh)).first;
        }
        if (c != chunks.end()) std::memcpy(c->second.get() + in, from, part);
        at += part, from += part, n -= part;
      }
    }
    void cut(uint64_t to) {
      if (to < length) {
        chunks.erase(chunks.lower_bound((to + chunk - 1) / chunk), chunks.end());
        if (auto c = chunks.find(to / chunk); c != chunks.end())
          std::memset(c->second.get() + to % chunk, 0, chunk - to % chunk);
      }
      length = to;
    }
  };

  File& put(const std::string& name) {
    auto& f = files_[name];
    f = std::make_shared<File>();
    return *f;
  }
  const File* get(const std::string& name) const {
    const auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second.get();
  }
  std::size_t open_handles() const { return handles_.size(); }

  int open(const char* name, OpenMode mode) override {
    if (mode == OpenMode::directory) {
      if (std::strcmp(name, ".") != 0) return no_such_file;
      handles_[next_] = Handle{nullptr, mode, 0};
      return next_++;
    }
    auto it = files_.find(name);
    if (it == files_.end()) {
      if (mode == OpenMode::read || mode == OpenMode::update) {
        errno = ENOENT;
        return no_such_file;
      }
      it = files_.emplace(name, std::make_shared<File>()).first;
    }
    if (mode == OpenMode::rewrite) it->second->cut(0);
    handles_[next_] = Handle{it->second, mode, 0};
    return next_++;
  }
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override {
    Handle* h = handle(file);
    if (h == nullptr || h->file == nullptr || h->mode != OpenMode::read) return fail(EBADF);
    if (h->position >= h->file->length) return 0;
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(size, h->file->length - h->position));
    h->file->copy_out(h->position, static_cast<unsigned char*>(buffer), n);
    h->position += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool write(int file, const void* data, std::size_t size) override {
    Handle* h = handle(file);
    if (h == nullptr || h->file == nullptr || h->mode == OpenMode::read) return fail(EBADF) == 0;
    if (h->mode == OpenMode::append) h->position = h->file->length;
    h->file->copy_in(h->position, static_cast<const unsigned char*>(data), size);
    h->position += size;
    h->file->length = std::max(h->file->length, h->position);
    return true;
  }
  bool seek(int file, std::uint64_t offset) override {
    Handle* h = handle(file);
    if (h == nullptr || h->file == nullptr) return false;
    h->position = offset;
    return true;
  }
  std::int64_t size(int file) override {
    Handle* h = handle(file);
    return h == nullptr || h->file == nullptr ? -1 : static_cast<std::int64_t>(h->file->length);
  }
  bool truncate(int file, std::uint64_t length) override {
    Handle* h = handle(file);
    if (h == nullptr || h->file == nullptr || h->mode == OpenMode::read) return false;
    h->file->cut(length);
    return true;
  }
  bool sync(int file) override { return handle(file) != nullptr; }
  bool close(int file) override { return handles_.erase(file) == 1; }
  bool rename(const char* from, const char* to) override {
    const auto it = files_.find(from);
    if (it == files_.end()) return fail(ENOENT) == 0;
    auto f = it->second;
    files_.erase(it);
    files_[to] = std::move(f);
    return true;
  }
  bool lock(int file) override { return handle(file) != nullptr; }
  bool wait_lock(int file, LockMode) override { return handle(file) != nullptr; }

 private:
  struct Handle {
    std::shared_ptr<File> file;  // null for the folder
    OpenMode mode;
    uint64_t position;
  };
  Handle* handle(int file) {
    const auto it = handles_.find(file);
    return it == handles_.end() ? nullptr : &it->second;
  }
  static int fail(int error) {
    errno = error;
    return -1;
  }

  std::map<std::string, std::shared_ptr<File>> files_;
  std::map<int, Handle> handles_;
  int next_ = 3;
};

Bytes bytes_at(const SparseFileSystem::File& f, uint64_t at, std::size_t n) {
  Bytes b(n);
  f.copy_out(at, b.data(), n);
  return b;
}

TEST(LargeFiles, ARemovalFromAFilePast4GiBKeepsEveryOtherRecordInItsPlace) {
  // Zeros are records of account 0, and kept; the account's records
  // around and past 4 GiB go, and those after them move up.
  constexpr std::size_t size = AccountRecord::size;
  constexpr uint64_t crossing = four_gib / size;
  const uint64_t records = crossing + 4;
  const Bytes fragment{'H', 'A', 'L', 'F'};
  const std::map<uint64_t, int32_t> accounts = {
      {crossing - 1, 7}, {crossing, 5}, {crossing + 1, 8}, {crossing + 2, 5}, {crossing + 3, 9}};
  SparseFileSystem sparse;
  SparseFileSystem::File& file = sparse.put(master_file_name);
  for (const auto& [index, account] : accounts) {
    const Bytes r = record_of(account, size);
    file.copy_in(index * size, r.data(), size);
  }
  file.copy_in(records * size, fragment.data(), fragment.size());
  file.length = records * size + fragment.size();

  {
    const Folder folder(sparse, "");
    ASSERT_TRUE(remove_account_records(folder, master_file_name, size, 5));
    const auto kept = kept_fragments(folder);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].offset, records * size);
    EXPECT_EQ(kept[0].bytes, fragment);
  }
  EXPECT_EQ(sparse.open_handles(), 0u);
  for (const char* name : {master_file_name, scratch_file_name}) {
    SCOPED_TRACE(name);
    const SparseFileSystem::File* now = sparse.get(name);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->length, (records - 2) * size);
    EXPECT_EQ(bytes_at(*now, (crossing - 2) * size, size), Bytes(size, 0));
    EXPECT_EQ(bytes_at(*now, (crossing - 1) * size, size), record_of(7, size));
    EXPECT_EQ(bytes_at(*now, crossing * size, size), record_of(8, size));
    EXPECT_EQ(bytes_at(*now, (crossing + 1) * size, size), record_of(9, size));
    // The zeros kept were written as zeros: nothing but the tail is held.
    EXPECT_LE(now->chunks.size(), 2u);
  }
  EXPECT_EQ(sparse.get("INITIAL.DAT.new"), nullptr);
}

}  // namespace
}  // namespace kastero
