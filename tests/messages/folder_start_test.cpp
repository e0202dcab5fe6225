// The counter's start in a folder it will not use: one line on stderr and
// status 1, before any screen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "book/folder_book.hpp"
#include "files/posix_file_system.hpp"
#include "program_run.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {
namespace {

namespace fs = std::filesystem;

TEST(FolderStart, AFolderItWillNotUseIsToldInOneLineWithStatus1) {
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* told;
  };
  const auto deposited = [] {
    FolderBook book(Folder(posix_file_system(), ""));
    ASSERT_EQ(book.post(Posting{.account = 1,
                                .kind = 'D',
                                .particular = "CASH",
                                .amount = 10,
                                .date = {.day = 2, .month = 1, .year = 1997},
                                .interest_date = {.day = 2, .month = 1, .year = 1997}}),
              Saved::done);
  };
  const Case cases[] = {
      {"a FIFO as the trail", [] { ASSERT_EQ(mkfifo("KASTERO.LOG", 0660), 0); },
       "KASTERO WILL NOT USE ITS FOLDER: KASTERO.LOG IS NOT A PLAIN FILE\n"},
      {"a link as the master file",
       [] {
         fs::rename("INITIAL.DAT", "../elsewhere");
         fs::create_symlink("../elsewhere", "INITIAL.DAT");
       },
       "KASTERO WILL NOT USE ITS FOLDER: INITIAL.DAT IS NOT A PLAIN FILE\n"},
      {"the trail removed after a save",
       [&] {
         deposited();
         fs::remove("KASTERO.LOG");
       },
       "KASTERO WILL NOT SAVE TO ITS FOLDER: KASTERO.LOG IS MISSING OR CUT SHORT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingDir dir;
    fs::create_directory("book");
    fs::current_path("book");
    ASSERT_TRUE(open_two_accounts(Folder(posix_file_system(), "")));
    c.make();
    const ProgramRun ran = run_program(counter_program, {});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err, c.told);
    EXPECT_EQ(ran.out, "");
    fs::current_path("..");
  }
}

}  // namespace
}  // namespace kastero::testing
