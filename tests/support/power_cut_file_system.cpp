/*
 * Keeps one folder of files in memory and imitates what a power cut does to data not yet synced.
 * There are two layers: the live names and contents that file operations see, and the synced ones
 * that stand for the disk. Writes, renames and new files change the live layer alone, and sync()
 * copies a file's contents or the folder's names across. Each file operation first passes a
 * counter that can switch the power off at a chosen point; restart() then decides which unsynced
 * changes reached the disk and makes the result live again.
 */
#include "support/power_cut_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kastero {

namespace {

// A write far past the end would be a sparse file on disk; here it is a
// full disk rather than an allocation the size of the offset.
constexpr std::uint64_t max_file_size = std::uint64_t{1} << 24;

// One folder and no other: a name with a slash is in a folder that is not
// there.
bool file_name(const char* name) {
  return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

}  // namespace

// Both layers get the same inode with equal contents, so the file counts as fully on disk. No
// operation is counted.
void PowerCutFileSystem::put(const std::string& name, const Bytes& bytes) {
  auto inode = std::make_shared<Inode>(Inode{bytes, bytes});
  names_[name] = inode;
  synced_names_[name] = inode;
}

std::optional<PowerCutFileSystem::Bytes> PowerCutFileSystem::get(const std::string& name) const {
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second->now;
}

// What would be left of the file if none of the pending changes reached the disk.
std::optional<PowerCutFileSystem::Bytes> PowerCutFileSystem::durable(
    const std::string& name) const {
  auto it = synced_names_.find(name);
  if (it == synced_names_.end()) return std::nullopt;
  return it->second->synced;
}

// Counts from now: after 5 operations, cut_power(1) sets the cut at 6, so the very next one fails.
// Zero or less cuts at once.
void PowerCutFileSystem::cut_power(long at_operation) {
  if (at_operation <= 0)
    off_ = true;
  else
    cut_at_ = operations_ + at_operation;
}

// The position in this list is the bit number restart() uses. Each inode with unsynced contents
// appears once even when both layers name it, and a null pointer at the end stands for the
// folder's names. The name tables compare by inode, so a file replaced under the same name is a
// change as well.
std::vector<std::shared_ptr<PowerCutFileSystem::Inode>> PowerCutFileSystem::pending() const {
  std::vector<std::shared_ptr<Inode>> out;
  auto add = [&out](const std::shared_ptr<Inode>& inode) {
    if (inode->now != inode->synced && std::find(out.begin(), out.end(), inode) == out.end())
      out.push_back(inode);
  };
  for (const auto& [name, inode] : names_) add(inode);
  for (const auto& [name, inode] : synced_names_) add(inode);
  if (names_ != synced_names_) out.push_back(nullptr);
  return out;
}

int PowerCutFileSystem::unsynced() const {
  // restart() has 32 bits to choose with, so no more changes than that are reported.
  return static_cast<int>(std::min<std::size_t>(pending().size(), 32));
}

// Contents and names reach the disk independently. Say a new file is written and renamed with
// nothing synced: bit 0 is its contents, bit 1 the names. restart(2) leaves the new name with an
// empty file, restart(1) leaves no file, and restart(3) keeps both.
void PowerCutFileSystem::restart(std::uint32_t reached_disk) {
  // Taken once before anything is applied, since each applied change would shorten the list and
  // shift the bits.
  const std::vector<std::shared_ptr<Inode>> changes = pending();
  for (std::size_t i = 0; i < changes.size() && i < 32; ++i) {
    if ((reached_disk & (std::uint32_t{1} << i)) == 0) continue;
    if (changes[i] == nullptr)
      synced_names_ = names_;
    else
      changes[i]->synced = changes[i]->now;
  }
  // The next handle number is not reset, so a handle from before the cut gives EBADF instead of
  // meeting a newer file.
  handles_.clear();
  // Files the disk no longer names go with the last pointer to them.
  names_ = synced_names_;
  for (auto& [name, inode] : names_) inode->now = inode->synced;
  operations_ = 0;
  cut_at_ = 0;
  full_at_ = 0;
  off_ = false;
}

// The disk is full from that operation on, until restart(). After 3 operations, fill_up(2) sets 5:
// the next one still has room, the one after has not.
void PowerCutFileSystem::fill_up(long at_operation) {
  full_at_ = operations_ + std::max(at_operation, 1L);
}

bool PowerCutFileSystem::room_for(const Bytes& bytes, std::uint64_t length) {
  // Only growth is refused; overwriting within the present size or shrinking works on a full disk
  // too.
  if (full_at_ == 0 || operations_ < full_at_ || length <= bytes.size()) return true;
  errno = ENOSPC;
  return false;
}

void PowerCutFileSystem::remove(const std::string& name) {
  names_.erase(name);
  synced_names_.erase(name);
}

// Called once at the start of each file operation, so an operation counts even if it then fails
// for another reason. Once off, the power stays off until restart().
bool PowerCutFileSystem::powered() {
  ++operations_;
  if (cut_at_ != 0 && operations_ >= cut_at_) off_ = true;
  if (off_) errno = EIO;
  return !off_;
}

PowerCutFileSystem::Handle* PowerCutFileSystem::handle(int file) {
  auto it = handles_.find(file);
  if (it == handles_.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

PowerCutFileSystem::Handle* PowerCutFileSystem::file_handle(int file) {
  Handle* h = handle(file);
  // A handle on the folder has no inode.
  if (h != nullptr && h->inode == nullptr) {
    errno = EISDIR;
    return nullptr;
  }
  return h;
}

int PowerCutFileSystem::open(const char* name, OpenMode mode) {
  if (!powered()) return open_failed;
  const bool folder = std::strcmp(name, ".") == 0;
  if (mode == OpenMode::directory || folder) {
    if (mode != OpenMode::directory) {
      errno = EISDIR;
      return open_failed;
    }
    if (!folder) {
      const bool missing = names_.count(name) == 0;
      errno = missing ? ENOENT : ENOTDIR;
      return missing ? no_such_file : open_failed;
    }
    // Stored under the present number before it is raised, so the number returned is the one in
    // the table.
    handles_.emplace(next_handle_, Handle{nullptr, mode});
    return next_handle_++;
  }
  if (!file_name(name)) {
    errno = ENOENT;
    return no_such_file;
  }
  auto it = names_.find(name);
  if (it == names_.end()) {
    if (mode == OpenMode::read || mode == OpenMode::update) {
      errno = ENOENT;
      return no_such_file;
    }
    // Only the live names gain the file; it can vanish in a cut until the folder is synced.
    it = names_.emplace(name, std::make_shared<Inode>()).first;
  }
  // The synced contents stay, so a cut before the next sync can bring the old ones back.
  if (mode == OpenMode::rewrite) it->second->now.clear();
  handles_.emplace(next_handle_, Handle{it->second, mode});
  return next_handle_++;
}

std::ptrdiff_t PowerCutFileSystem::read(int file, void* buffer, std::size_t size) {
  if (!powered()) return -1;
  Handle* h = file_handle(file);
  if (h == nullptr) return -1;
  if (h->mode != OpenMode::read) {
    errno = EBADF;
    return -1;
  }
  const Bytes& bytes = h->inode->now;
  // A position past the end reads as end of file, and the subtraction below cannot wrap. With 10
  // bytes and position 8, a read of 4 gets 2.
  if (h->position >= bytes.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(size, bytes.size() - h->position);
  if (n > 0) std::memcpy(buffer, bytes.data() + h->position, n);
  h->position += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool PowerCutFileSystem::write(int file, const void* data, std::size_t size) {
  if (!powered()) return false;
  Handle* h = file_handle(file);
  if (h == nullptr) return false;
  if (h->mode == OpenMode::read) {
    errno = EBADF;
    return false;
  }
  Bytes& bytes = h->inode->now;
  // Appending goes to the end at every write, whatever seek() set before.
  if (h->mode == OpenMode::append) h->position = bytes.size();
  // Written as a subtraction because position plus size could overflow. All refusals come before
  // the resize, so a refused write leaves the file as it was.
  if (h->position > max_file_size || size > max_file_size - h->position) {
    errno = ENOSPC;
    return false;
  }
  if (!room_for(bytes, h->position + size)) return false;
  // Writing 4 bytes at position 20 of a 10-byte file makes it 24 long, with zeros in the gap.
  if (bytes.size() < h->position + size) bytes.resize(h->position + size);
  if (size > 0) std::memcpy(bytes.data() + h->position, data, size);
  h->position += size;
  return true;
}

bool PowerCutFileSystem::seek(int file, std::uint64_t offset) {
  if (!powered()) return false;
  Handle* h = file_handle(file);
  if (h == nullptr) return false;
  // Any offset is taken, even past the end; write() is what checks it.
  h->position = offset;
  return true;
}

std::int64_t PowerCutFileSystem::size(int file) {
  if (!powered()) return -1;
  Handle* h = file_handle(file);
  if (h == nullptr) return -1;
  return static_cast<std::int64_t>(h->inode->now.size());
}

bool PowerCutFileSystem::truncate(int file, std::uint64_t length) {
  if (!powered()) return false;
  Handle* h = file_handle(file);
  if (h == nullptr) return false;
  if (h->mode == OpenMode::read) {
    errno = EINVAL;  // as ftruncate on a handle not open for writing
    return false;
  }
  if (length > max_file_size) {
    errno = EFBIG;
    return false;
  }
  if (!room_for(h->inode->now, length)) return false;
  // Lengthens with zeros as well as shortens, and leaves the handle's position where it was.
  h->inode->now.resize(length);
  return true;
}

// A file's handle syncs its contents but not its name, the folder's handle the names but no
// contents. A new file is sure to survive a cut only after both.
bool PowerCutFileSystem::sync(int file) {
  if (!powered()) return false;
  Handle* h = handle(file);
  if (h == nullptr) return false;
  if (h->inode == nullptr)
    synced_names_ = names_;
  else
    h->inode->synced = h->inode->now;
  return true;
}

bool PowerCutFileSystem::close(int file) {
  const bool on = powered();
  // Let go of the handle even without power, as the seam promises.
  const bool held = handles_.erase(file) != 0;
  // Without power errno keeps the EIO that powered() set.
  if (on && !held) errno = EBADF;
  return on && held;
}

bool PowerCutFileSystem::rename(const char* from, const char* to) {
  if (!powered()) return false;
  auto it = names_.find(from);
  if (it == names_.end() || !file_name(to)) {
    errno = ENOENT;
    return false;
  }
  // Held here because erasing the entry may drop the last other pointer. Erasing before assigning
  // also lets a file be renamed to its own name without being lost.
  std::shared_ptr<Inode> inode = it->second;
  names_.erase(it);
  names_[to] = std::move(inode);
  return true;
}

// No lock is recorded: it is granted whenever the power is on and the handle is open, so a test
// never meets contention here.
bool PowerCutFileSystem::lock(int file) {
  return powered() && handle(file) != nullptr;
}

bool PowerCutFileSystem::wait_lock(int file, LockMode) {
  return powered() && handle(file) != nullptr;
}

}  // namespace kastero
