#pragma once
// A data file's records read in batches through the file seam, for a copy
// that streams a folder's book into a database in bounded memory.

#include <cstddef>
#include <vector>

#include "book/database_images.hpp"
#include "files/folder.hpp"
#include "files/open_file.hpp"

namespace kastero::back_office {

class FileRun final : public RecordRun {
 public:
  // The folder's file `name`: one that is not there has no records; one
  // that cannot be opened has failed.
  FileRun(const Folder& folder, const char* name, std::size_t record_size);
  bool next(std::vector<unsigned char>& into, std::size_t most) override;
  bool failed() const override { return failed_; }
  bool rewind() override;

 private:
  OpenFile file_;
  std::size_t size_;
  bool failed_ = false, ended_ = false;
};

}  // namespace kastero::back_office
