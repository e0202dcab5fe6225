// The side file FRAGMENTS.DAT made of arbitrary bytes: the reader ends,
// leaves no handle open, and hands out only entries that stand in the file
// as they are, one after another in file order; it says the file is sound
// exactly when those entries are the whole file. A failing read makes it
// say so, and what it handed out until then is what it hands out without
// the fault.
//
// Input: the most bytes a read delivers (0: all asked), the operation that
// fails (0: none); the rest is the side file.

#include <algorithm>
#include <cstring>
#include <vector>

#include "files/fragments.hpp"
#include "fragment_bytes.hpp"
#include "fuzz_support.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"

namespace kastero::fuzzing {
namespace {

struct Read {
  bool sound;
  std::vector<KeptFragment> fragments;
};

Read read_side_file(MemoryFileSystem& memory, FileSystem& through) {
  Read r;
  r.sound = each_kept_fragment(Folder(through, ""),
                               [&](const KeptFragment& f) { r.fragments.push_back(f); });
  FUZZ_CHECK(memory.open_handles() == 0);
  return r;
}

void run(const uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  const uint8_t read_limit = in.byte();
  const uint8_t fault_at = in.byte();
  const Bytes file(in.rest(), in.rest() + in.rest_size());

  MemoryFileSystem memory;
  memory.set_read_limit(read_limit);
  memory.put(fragments_file_name, file);
  FaultyFileSystem faulty(memory);

  const Read clean = read_side_file(memory, faulty);
  // Each entry stands in the file as handed out, after the one before.
  std::size_t at = 0;
  Bytes whole;
  for (const KeptFragment& f : clean.fragments) {
    const Bytes e = fragment_entry_bytes(f);
    const auto found =
        std::search(file.begin() + static_cast<std::ptrdiff_t>(at), file.end(), e.begin(), e.end());
    FUZZ_CHECK(found != file.end());
    at = static_cast<std::size_t>(found - file.begin()) + e.size();
    whole.insert(whole.end(), e.begin(), e.end());
  }
  FUZZ_CHECK(clean.sound == (whole == file));
  FUZZ_CHECK(memory.get(fragments_file_name) == file);  // a reader writes nothing

  if (fault_at == 0) return;
  faulty.fail_at(fault_at);
  const Read failing = read_side_file(memory, faulty);
  FUZZ_CHECK(failing.fragments.size() <= clean.fragments.size());
  for (std::size_t i = 0; i < failing.fragments.size(); ++i)
    FUZZ_CHECK(same_fragment(failing.fragments[i], clean.fragments[i]));
  // A fault that hit a read or the open is told; one that hit only the
  // close, or nothing, changes nothing.
  if (failing.sound) {
    FUZZ_CHECK(clean.sound && failing.fragments.size() == clean.fragments.size());
  } else {
    FUZZ_CHECK(!clean.sound || !faulty.hit().empty());
  }
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
