#pragma once
// A working folder held in memory that remembers what has reached the disk,
// so that a test can cut the power at any operation and see what a restart
// would find. Every file keeps its bytes as they are now and as of its last
// sync; the folder keeps its names as they are now and as of its last sync.
// By default nothing that was not synced survives a cut. A disk may also
// write out some of what was not synced and not the rest, in any order: a
// restart can keep the unsynced state of any chosen files and of the folder,
// each whole, so that a later write reaching the disk before an earlier
// unsynced one is seen too.
//
// One folder, names without slashes, and "." for the folder itself, which
// opens only with OpenMode::directory. Otherwise it behaves as the POSIX seam
// does: handles keep their file across a rename, a rename replaces its
// target in one step, and one process holds every lock it asks for.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.hpp"

namespace kastero {

class PowerCutFileSystem final : public FileSystem {
 public:
  using Bytes = std::vector<unsigned char>;

  // A file that is on the disk already, name and bytes.
  void put(const std::string& name, const Bytes& bytes);
  // The file's bytes as the running program sees them; nothing when the
  // name is not in the folder.
  std::optional<Bytes> get(const std::string& name) const;
  // The file's bytes as a cut now would leave them.
  std::optional<Bytes> durable(const std::string& name) const;

  // The n-th operation from now (1: the next one) and every one after it
  // fail with EIO and change nothing; 0 cuts at once.
  void cut_power(long at_operation);
  bool powered_off() const { return off_; }
  // From the n-th operation from now on the disk is full: a write or a
  // truncation that would make a file longer fails with ENOSPC and changes
  // nothing, while writing in place and cutting short still work. Unlike a
  // passing fault, every try after it fails the same way.
  void fill_up(long at_operation);
  // Operations since construction or the last restart, from 1, the ones
  // that failed for want of power included.
  long operations() const { return operations_; }
  // What a cut now could leave either way: each file whose bytes are not
  // all synced, and the folder if its names are not; at most 32.
  int unsynced() const;
  // The machine comes back with what was on the disk: every handle is
  // gone, any cut or full disk still to come is called off and the count
  // starts again.
  // Bit i of `reached_disk` keeps the i-th unsynced change as it is now
  // (files by the names the program sees, then by those the disk still
  // holds, then the folder).
  void restart(std::uint32_t reached_disk = 0);
  // Takes a file off the disk at once, as if removed and synced.
  void remove(const std::string& name);

  // Handles not yet closed. A close after the cut fails but lets go of the
  // handle all the same, as the seam promises.
  std::size_t open_handles() const { return handles_.size(); }

  int open(const char* name, OpenMode mode) override;
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override;
  bool write(int file, const void* data, std::size_t size) override;
  bool seek(int file, std::uint64_t offset) override;
  std::int64_t size(int file) override;
  bool truncate(int file, std::uint64_t length) override;
  // A file's handle: its bytes and length reach the disk, whichever handle
  // wrote them. The folder's handle: its names do, not the files' bytes.
  bool sync(int file) override;
  bool close(int file) override;
  bool rename(const char* from, const char* to) override;
  bool lock(int file) override;
  bool wait_lock(int file, LockMode mode) override;

 private:
  struct Inode {
    Bytes now;
    Bytes synced;
  };
  using Names = std::map<std::string, std::shared_ptr<Inode>>;
  struct Handle {
    std::shared_ptr<Inode> inode;  // null for the folder
    OpenMode mode;
    std::uint64_t position = 0;
  };

  // The changes a cut could leave either way, in the order restart numbers
  // them; a null inode stands for the folder.
  std::vector<std::shared_ptr<Inode>> pending() const;
  // Counts one operation; false, with errno EIO, once the power is off.
  bool powered();
  // False, with errno ENOSPC, when a file would grow past `length` on a
  // full disk.
  bool room_for(const Bytes& bytes, std::uint64_t length);
  // The open handle, else null with errno EBADF.
  Handle* handle(int file);
  // The open handle on a file rather than the folder, else null with errno.
  Handle* file_handle(int file);

  Names names_;         // the folder as the program sees it
  Names synced_names_;  // the folder as the disk holds it
  std::map<int, Handle> handles_;
  // Never reused, so a handle from before a restart is refused after it.
  int next_handle_ = 3;
  long operations_ = 0;
  long cut_at_ = 0;   // 0: none armed
  long full_at_ = 0;  // 0: never full
  bool off_ = false;
};

}  // namespace kastero
