#pragma once
// The back office's view of a book on a PostgreSQL server: its tables as
// the files of a folder book would hold them, read in one snapshot, and a
// book made to hold such files exactly.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/audit_trail.hpp"
#include "book/book_image.hpp"

namespace kastero {

// The audit trail with the book, all in one snapshot: its lines in order
// (records that wait to be sealed last, sealed here), the tables as the
// files would hold them, the stock-taking's snapshot, and the head row.
[[nodiscard]] bool read_trail_images(const std::string& address, BookImage& into,
                                     std::string& error);

// Both tables read in one snapshot (a read-only repeatable-read
// transaction), so that the pair is one the counters left between two
// saves. Nothing is made or changed, not even the tables of a database
// that has none. The reason, without the password, when it fails.
[[nodiscard]] bool read_file_images(const std::string& address, FileImages& into,
                                    std::string& error);

enum class Imported {
  done,
  failed,     // nothing was changed
  not_empty,  // the book holds accounts or entries, and `replace` was not given
};

struct ImportResult {
  Imported outcome = Imported::failed;
  int64_t accounts = 0, entries = 0;  // what the book held before
  int64_t own_trail = 0;              // the records of the trail it held before
  bool trail_carried = false;         // the trail given came in with the book
};

// The book made to hold exactly the images' records and entries, in their
// order, in one transaction: the opening lock taken and both tables locked
// against saves, what was there removed, every row sent in its binary form
// (COPY) and counted on the server before the COMMIT. The database must
// hold a book already (kastero-files init). Without `replace` a book that
// holds any account or entry is left as it is. The images hold whole
// records only. A trail given (one that explains the images) comes in with
// them, its lines as they are and its stock-taking's snapshot, when the
// book has no trail of its own; the trail a book has is never replaced; a
// book that has none and gets none begins one with a stock-taking of what
// it now holds, in the same transaction.
[[nodiscard]] ImportResult write_file_images(const std::string& address, const FileImages& images,
                                             bool replace, std::string& error,
                                             const BookImage* trail = nullptr);

// Records read in their order, a batch at a time, from wherever they are:
// a file, an image, another book.
class RecordRun {
 public:
  virtual ~RecordRun() = default;
  // Appends up to `most` whole records to `into`; false once none are left
  // after them, or when the source failed (failed() tells).
  virtual bool next(std::vector<unsigned char>& into, std::size_t most) = 0;
  virtual bool failed() const { return false; }
  // From the first record again.
  [[nodiscard]] virtual bool rewind() = 0;
};

// An image's records.
class ImageRun final : public RecordRun {
 public:
  ImageRun(const std::vector<unsigned char>& image, std::size_t record_size)
      : image_(&image), size_(record_size) {}
  bool next(std::vector<unsigned char>& into, std::size_t most) override;
  bool rewind() override {
    at_ = 0;
    return true;
  }

 private:
  const std::vector<unsigned char>* image_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct BookRuns {
  RecordRun* master;
  RecordRun* ledger;
};

// The same as write_file_images, the records streamed from their runs in
// bounded memory (COPY): told the records sent so far, as they go. The
// book is hashed on its way in; one that comes without a trail begins its
// own, its snapshot read from the runs once more.
[[nodiscard]] ImportResult import_book(const std::string& address, const BookRuns& book,
                                       bool replace, std::string& error,
                                       const BookImage* trail = nullptr,
                                       const std::function<void(uint64_t)>& progress = {});

}  // namespace kastero
