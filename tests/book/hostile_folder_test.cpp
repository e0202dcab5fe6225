// What anyone who may write a shared folder can put there: a link, a FIFO,
// a folder, a socket or a device in place of each file the programs open;
// a lock held by another process; files whose lengths claim more than they
// hold; a trail removed or cut short. None is followed, none blocks, each
// is told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "allocation_counter.hpp"
#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "book/folder_guard.hpp"
#include "book/folder_trail.hpp"
#include "book/save_journal.hpp"
#include "files/fragments.hpp"
#include "files/little_endian.hpp"
#include "files/posix_file_system.hpp"
#include "screens/screens.hpp"
#include "screens/waiting.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

namespace fs = std::filesystem;

// The book in the working folder, as the counter started there has it.
Folder here() {
  return Folder(posix_file_system(), "");
}

constexpr Date today_date{.day = 2, .month = 1, .year = 1997};
using testing::Bytes;
using testing::read_bytes;
using testing::WorkingDir;
using testing::write_bytes;

// ------------------------------------------------------------ a deadline

// Runs `work` in a child process and gives back what it wrote to its
// pipe; nothing when it did not end within the deadline (it is killed
// then): whatever blocks fails the test instead of hanging it.
std::optional<std::string> within(std::chrono::seconds deadline,
                                  const std::function<std::string()>& work) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    alarm(static_cast<unsigned>(deadline.count()) + 5);  // never outlives the test
    const std::string said = work();
    (void)!write(pipe_ends[1], said.data(), said.size());
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string said;
  const auto until = std::chrono::steady_clock::now() + deadline;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{.fd = pipe_ends[0], .events = POLLIN, .revents = 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n <= 0) ended = true;
    if (n > 0) said.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  if (!ended) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return said;
}

// ------------------------------------------------------------ the book

// Accounts 1 and 2 with their entries, a torn entry at the ledger's end
// (kept aside in FRAGMENTS.DAT by the next save) and no trail yet (the
// next save takes stock in KASTERO.STK): so a round of saves opens every
// name a counter ever opens.
void make_book() {
  ASSERT_TRUE(testing::open_two_accounts(here()));
  Bytes ledger = read_bytes("KASTERO.DAT");
  ledger.insert(ledger.end(), {1, 2, 3});
  write_bytes("KASTERO.DAT", ledger);
}

std::string deposit(Book& book) {
  return book.post(Posting{.account = 1,
                           .kind = 'D',
                           .particular = "CASH",
                           .amount = 10,
                           .date = {.day = 2, .month = 1, .year = 1997},
                           .interest_date = {.day = 2, .month = 1, .year = 1997}}) == Saved::done
             ? "done"
             : "failed:" + book.why_not_saved();
}

std::string saved_word(Saved saved, Book& book) {
  return saved == Saved::done ? "done" : "failed:" + book.why_not_saved();
}

// Every save a counter makes, one after the other: a deposit (with the
// stock-taking and the fragment kept), a change of name, an opening and
// a closing (temp.dat and the .new files). What each said, one a line.
std::string every_save() {
  FolderBook book(here());
  std::string said;
  said += deposit(book) + "\n";
  said += saved_word(book.change_name_address(2, "BIMALA", "", today_date), book) + "\n";
  const Opened opened = book.open_account(Opening{.name = "CHANDRA",
                                                  .address = "3 LAKE ROAD",
                                                  .verifier = "anil",
                                                  .deposit = 300,
                                                  .date = {.day = 2, .month = 1, .year = 1997}});
  said += saved_word(opened.outcome, book) + "\n";
  said += saved_word(book.close_account(1, today_date), book) + "\n";
  return said;
}

// ------------------------------------------------------------ what is put there

enum class Thing { link_out, dangling_link, fifo, folder, socket, device };

const char* thing_name(Thing t) {
  switch (t) {
    case Thing::link_out:
      return "a link to a file outside";
    case Thing::dangling_link:
      return "a dangling link";
    case Thing::fifo:
      return "a FIFO";
    case Thing::folder:
      return "a folder";
    case Thing::socket:
      return "a socket";
    case Thing::device:
      return "a device";
  }
  return "";
}

// Outside the book's folder: what a link points to.
const fs::path outside = "../outside";
const Bytes private_bytes = {'p', 'r', 'i', 'v', 'a', 't', 'e', '\n'};

// Puts the thing in place of the name; false when this machine cannot
// make it (a device needs root).
bool plant(Thing t, const std::string& name) {
  const Bytes real = read_bytes(name);
  fs::remove(name);
  switch (t) {
    case Thing::link_out: {
      // The file it points to holds what the book's own would, so that
      // following it would work, and write there.
      write_bytes((outside / name).string(), real.empty() ? private_bytes : real);
      fs::create_symlink(fs::absolute(outside / name), name);
      return true;
    }
    case Thing::dangling_link:
      fs::create_symlink(fs::absolute(outside / ("made-" + name)), name);
      return true;
    case Thing::fifo:
      return mkfifo(name.c_str(), 0660) == 0;
    case Thing::folder:
      return fs::create_directory(name);
    case Thing::socket: {
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
      const bool bound =
          bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, 1) == 0;
      close(s);  // the name stays; nobody answers
      return bound;
    }
    case Thing::device:
      return mknod(name.c_str(), S_IFCHR | 0660, makedev(1, 3)) == 0;  // as /dev/null
  }
  return false;
}

// The thing is still there as it was put, and nothing reached outside.
void expect_untouched(Thing t, const std::string& name) {
  const fs::file_status st = fs::symlink_status(name);
  switch (t) {
    case Thing::link_out:
      EXPECT_TRUE(fs::is_symlink(st)) << name;
      break;
    case Thing::dangling_link:
      EXPECT_TRUE(fs::is_symlink(st)) << name;
      EXPECT_FALSE(fs::exists(fs::symlink_status(outside / ("made-" + name))))
          << "a file was made through the dangling " << name;
      break;
    case Thing::fifo:
      EXPECT_TRUE(fs::is_fifo(st)) << name;
      break;
    case Thing::folder:
      EXPECT_TRUE(fs::is_directory(st)) << name;
      EXPECT_TRUE(fs::is_empty(name)) << name;
      break;
    case Thing::socket:
      EXPECT_TRUE(fs::is_socket(st)) << name;
      break;
    case Thing::device:
      EXPECT_TRUE(fs::is_character_file(st)) << name;
      break;
  }
  for (const char* data : {"INITIAL.DAT", "KASTERO.DAT", "KASTERO.LOG"}) {
    if (data != name) {
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(data))) << data;
    }
  }
}

class HostileFolder : public ::testing::Test {
 protected:
  HostileFolder() {
    fs::create_directory("book");
    fs::current_path("book");
  }
  ~HostileFolder() override { fs::current_path(".."); }
  WorkingDir dir;
  testing::FixedDate date{2, 1, 1997};
};

const Thing every_thing[] = {Thing::link_out, Thing::dangling_link, Thing::fifo,
                             Thing::folder,   Thing::socket,        Thing::device};

// Names no save of a counter opens: only told at the start.
bool saves_open(const std::string& name) {
  return name != "KASTERO.BKP" && name != trail_mark_file_name;
}

TEST_F(HostileFolder, NoThingInPlaceOfAFileIsFollowedOrWaitedOnAndEachIsTold) {
  for (const std::string& name : folder_file_names()) {
    for (const Thing t : every_thing) {
      SCOPED_TRACE(std::string(thing_name(t)) + " as " + name);
      for (const fs::path& p : fs::directory_iterator(".")) fs::remove_all(p);
      fs::remove_all(outside);
      fs::create_directory(outside);
      make_book();
      if (!plant(t, name)) continue;  // a device, without root
      const Bytes outside_before = read_bytes((outside / name).string());

      // The counter's start says so in one line, and goes no further.
      const std::optional<std::string> started = within(std::chrono::seconds(10), [] {
        FolderBook book(here());
        return book.start() == FolderBook::Start::not_plain_file ? book.refused_file()
                                                                 : std::string("started");
      });
      ASSERT_TRUE(started) << "the start blocked";
      EXPECT_EQ(*started, name);

      // Saves made all the same (no start) fail on it, and say which.
      if (saves_open(name)) {
        const std::optional<std::string> saves = within(std::chrono::seconds(20), every_save);
        ASSERT_TRUE(saves) << "a save blocked";
        const std::string told = "failed:" + name + " IS NOT A PLAIN FILE\n";
        EXPECT_NE(saves->find(told), std::string::npos) << *saves;
        for (std::size_t at = 0; at < saves->size();) {
          const std::size_t end = saves->find('\n', at);
          const std::string one = saves->substr(at, end - at + 1);
          EXPECT_TRUE(one == "done\n" || one == told) << one;
          at = end + 1;
        }
      }
      expect_untouched(t, name);
      EXPECT_EQ(read_bytes((outside / name).string()), outside_before);
    }
  }
}

// The back office, by its program: check and backup tell the name in one
// line and exit 1, within the deadline.
TEST_F(HostileFolder, TheBackOfficeTellsEachAndExitsOne) {
  for (const std::string& name : folder_file_names()) {
    for (const Thing t : every_thing) {
      SCOPED_TRACE(std::string(thing_name(t)) + " as " + name);
      for (const fs::path& p : fs::directory_iterator(".")) fs::remove_all(p);
      fs::remove_all(outside);
      fs::remove_all("../copy");
      fs::create_directory(outside);
      make_book();
      {
        FolderBook book(here());
        ASSERT_EQ(deposit(book), "done");  // a trail, and its mark
      }
      if (!plant(t, name)) continue;
      const Bytes outside_before = read_bytes((outside / name).string());
      for (const std::vector<std::string>& command :
           {std::vector<std::string>{"check", "."},
            std::vector<std::string>{"backup", ".", "../copy"}}) {
        SCOPED_TRACE(command[0]);
        const std::optional<std::string> ran = within(std::chrono::seconds(20), [&] {
          int err[2];
          (void)!pipe(err);
          const pid_t p = fork();
          if (p == 0) {
            dup2(err[1], 2);
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::vector<char*> argv{const_cast<char*>(KASTERO_FILES_PROGRAM)};
            for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
          }
          close(err[1]);
          std::string said;
          char buffer[4096];
          for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(n));
          int status = 0;
          waitpid(p, &status, 0);
          return std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " " + said;
        });
        ASSERT_TRUE(ran) << "the back office blocked";
        EXPECT_EQ(*ran, "1 kastero-files: " + name +
                            " is not a plain file (a link, FIFO, device or folder); it is never "
                            "opened\n");
      }
      expect_untouched(t, name);
      EXPECT_EQ(read_bytes((outside / name).string()), outside_before);
      // Nothing the link points to reached the backup.
      if (fs::is_directory("../copy")) {
        for (const fs::path& f : fs::directory_iterator("../copy"))
          EXPECT_NE(read_bytes(f.string()), private_bytes) << f;
      }
    }
  }
}

// A closing puts its new files in place by name: a link put where a new
// file stood by then is never put in place of a data file.
TEST_F(HostileFolder, AfterEverySaveNoDataFileIsALink) {
  make_book();
  {
    FolderBook book(here());
    ASSERT_EQ(every_save(), "done\ndone\ndone\ndone\n");
  }
  for (const std::string& name : folder_file_names()) {
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(name))) << name;
    if (fs::exists(name)) {
      EXPECT_EQ(fs::hard_link_count(name), 1u) << name;
    }
  }
}

// ------------------------------------------------------------ a lock held elsewhere

// Another process holding the folder's lock, as `flock KASTERO.LCK sleep`
// does; released when it goes.
class LockHolder {
 public:
  explicit LockHolder(const char* name = "KASTERO.LCK") {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = ::open(name, O_RDWR | O_CREAT, 0660);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      (void)!write(ready[1], "1", 1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the lock was not taken";
    close(ready[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Records every question, and gives up after `give_up_after`.
class Asked final : public Patience {
 public:
  explicit Asked(std::chrono::milliseconds give_up_after) : give_up_after_(give_up_after) {}
  bool keep_waiting(std::string_view what, std::chrono::milliseconds waited) override {
    whats.emplace_back(what);
    times.push_back(waited);
    return waited < give_up_after_;
  }
  void waited() override { ++ends; }
  std::vector<std::string> whats;
  std::vector<std::chrono::milliseconds> times;
  int ends = 0;

 private:
  std::chrono::milliseconds give_up_after_;
};

TEST_F(HostileFolder, ALockHeldElsewhereIsAskedAboutTenTimesASecondAndCanBeGivenUp) {
  make_book();
  FolderBook book(here());
  ASSERT_EQ(deposit(book), "done");
  const Bytes master = read_bytes("INITIAL.DAT");
  Asked asked(std::chrono::milliseconds(1000));
  book.set_patience(&asked);
  {
    LockHolder holder;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(deposit(book), "failed:");  // the message of any save not made
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(3));
    // A read given up is not made either: it could meet a save half-way.
    Asked reading(std::chrono::milliseconds(300));
    book.set_patience(&reading);
    AccountRecord record;
    EXPECT_EQ(book.find_account(1, record), Lookup::unreadable);
    EXPECT_EQ(reading.ends, 1);
    book.set_patience(&asked);
  }
  ASSERT_FALSE(asked.whats.empty());
  EXPECT_EQ(asked.whats[0], "THE BOOK: ANOTHER COUNTER HOLDS IT");
  EXPECT_LE(asked.times[0], std::chrono::milliseconds(300));
  // About ten a second: no busy asking, and never a second without.
  EXPECT_GE(asked.times.size(), 6u);
  EXPECT_LE(asked.times.size(), 14u);
  for (std::size_t i = 1; i < asked.times.size(); ++i)
    EXPECT_LE(asked.times[i] - asked.times[i - 1], std::chrono::milliseconds(400));
  EXPECT_EQ(asked.ends, 1);
  EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
  // Once the lock is let go, the same save is made.
  EXPECT_EQ(deposit(book), "done");
}

// A key source that gives its key only once the screen shows the notice,
// and the lock taken by another process once the save is asked for.
class KeysOnNotice final : public KeySource {
 public:
  int next_key() override {
    if (keys_.empty()) return key_end;
    const int k = keys_.front();
    keys_.erase(keys_.begin());
    return k;
  }
  std::optional<int> key_if_any() override {
    if (!notice_seen) return std::nullopt;
    notice_seen = false;
    return give_up_key;
  }
  void feed(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  bool notice_seen = false;
  int give_up_key = ' ';

 private:
  std::vector<int> keys_;
};

bool shows(const Screen& s, const std::string& text) {
  for (int row = 1; row <= 25; ++row)
    if (s.row_text(row).find(text) != std::string::npos) return true;
  return false;
}

class NoticeSink final : public Sink {
 public:
  void present(Screen& screen) override {
    if (on_wait) on_wait(screen);
  }
  std::function<void(const Screen&)> on_wait;
};

TEST_F(HostileFolder, TheScreenTellsTheWaitWithinASecondAndAKeyGivesItUp) {
  make_book();
  {
    FolderBook book(here());
    ASSERT_EQ(deposit(book), "done");
  }
  const Bytes master = read_bytes("INITIAL.DAT");
  FolderBook book(here());
  NoticeSink sink;
  KeysOnNotice keys;
  Console con(sink, keys);
  WaitingNotice patience(con);
  book.set_patience(&patience);
  keys.feed("1\rDCASH\r100\rY ");
  std::optional<LockHolder> holder;
  std::chrono::steady_clock::time_point asked_to_save;
  std::optional<std::chrono::steady_clock::duration> notice_after;
  std::string told;
  sink.on_wait = [&](const Screen& s) {
    if (!holder && shows(s, "SAVE TRANSACTION (Y/N):")) {
      holder.emplace();
      asked_to_save = std::chrono::steady_clock::now();
    }
    const std::string bottom = s.row_text(25);
    if (!notice_after && bottom.starts_with("WAITING FOR THE BOOK: ANOTHER COUNTER HOLDS IT. "
                                            "PRESS ANY KEY TO GIVE UP")) {
      notice_after = std::chrono::steady_clock::now() - asked_to_save;
      keys.notice_seen = true;
    }
    if (s.row_text(23).find("NOT SAVED") != std::string::npos) told = s.row_text(23).substr(4);
  };
  transaction_screen(con, book);
  ASSERT_TRUE(notice_after) << "the wait was never told";
  EXPECT_LT(*notice_after, std::chrono::seconds(1));
  EXPECT_TRUE(told.starts_with("FILE ERROR: TRANSACTION NOT SAVED")) << told;
  EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
  EXPECT_LE(con.screen().row_text(25).size(), 80u);
}

// ------------------------------------------------------------ crafted lengths

struct Crafted {
  const char* what;
  const char* name;
  std::function<Bytes()> bytes;
  std::function<void()> read;
};

Bytes journal_claiming(uint32_t line) {
  Bytes j(288, 0);
  std::memcpy(j.data(), "KJN3", 4);
  j[4] = 3;
  j[5] = 'R';
  store_u32(&j[284], line);
  return j;
}

Bytes fragment_entry_claiming(uint32_t name, uint32_t fragment) {
  Bytes e(28, 0);
  std::memcpy(e.data(), "KFRG", 4);
  store_u32(&e[20], name);
  store_u32(&e[24], fragment);
  return e;
}

TEST_F(HostileFolder, LengthsReadFromAFileAreBoundedByWhatItHolds) {
  const Crafted cases[] = {
      {"a journal that claims a line of 2^30 - 1 bytes", journal_file_name,
       [] { return journal_claiming((1u << 30) - 1); },
       [] { EXPECT_TRUE(recover_interrupted_save(here())); }},
      {"a journal that claims 4 GiB", journal_file_name,
       [] { return journal_claiming(0xffffffffu); },
       [] { EXPECT_EQ(journal_state(here()), JournalState::none); }},
      {"a kept fragment that claims a name and a fragment of 1 MiB each", fragments_file_name,
       [] { return fragment_entry_claiming(1u << 20, 1u << 20); },
       [] { EXPECT_FALSE(each_kept_fragment(here(), [](const KeptFragment&) {})); }},
      {"kept fragments, one after another, each claiming more", fragments_file_name,
       [] {
         Bytes all;
         for (int i = 0; i < 64; ++i) {
           const Bytes e = fragment_entry_claiming(1000, 1u << 19);
           all.insert(all.end(), e.begin(), e.end());
         }
         return all;
       },
       [] { EXPECT_FALSE(each_kept_fragment(here(), [](const KeptFragment&) {})); }},
      {"a trail whose stock-taking claims 2^40 accounts", trail_file_name,
       [] {
         const std::string line =
             R"({"record":1,"change":"stock","stock":{"accounts":1099511627776,"entries":0}})"
             "\n";
         return Bytes(line.begin(), line.end());
       },
       [] { (void)audit_folder_book(here()); }},
  };
  // Fixed blocks of the readers themselves are not lengths from the file.
  constexpr std::size_t reader_block = std::size_t{1} << 16;
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : fs::directory_iterator(".")) fs::remove_all(p);
    const Bytes bytes = c.bytes();
    write_bytes(c.name, bytes);
    write_bytes(stock_file_name, Bytes(100, 0));
    testing::start_counting_allocations();
    c.read();
    const std::size_t largest = testing::largest_allocation();
    EXPECT_LE(largest, std::max(bytes.size() + 100, reader_block)) << largest;
  }
}

// ------------------------------------------------------------ the trail's mark

TEST_F(HostileFolder, ATrailRemovedOrCutShortIsNeverBegunAgain) {
  struct Case {
    const char* what;
    std::function<void()> harm;
  };
  const Case cases[] = {
      {"the trail removed", [] { fs::remove(trail_file_name); }},
      {"the trail cut short by its last record",
       [] {
         Bytes trail = read_bytes(trail_file_name);
         trail.pop_back();
         const auto last = std::find(trail.rbegin(), trail.rend(), '\n');
         trail.erase(last.base(), trail.end());
         write_bytes(trail_file_name, trail);
       }},
      {"the trail emptied", [] { write_bytes(trail_file_name, {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& p : fs::directory_iterator(".")) fs::remove_all(p);
    make_book();
    {
      FolderBook book(here());
      ASSERT_EQ(deposit(book), "done");
      ASSERT_EQ(deposit(book), "done");
    }
    c.harm();
    const Bytes master = read_bytes("INITIAL.DAT");
    const Bytes trail = read_bytes(trail_file_name);
    FolderBook book(here());
    EXPECT_EQ(book.start(), FolderBook::Start::trail_short);
    EXPECT_EQ(deposit(book), "failed:KASTERO.LOG IS MISSING OR CUT SHORT");
    EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
    EXPECT_EQ(read_bytes(trail_file_name), trail) << "a trail was begun again";
    std::vector<std::string> lines;
    ASSERT_TRUE(each_trail_line(here(), [&](std::string_view l) { lines.emplace_back(l); }));
    const std::vector<AuditFinding> told = trail_mark_findings(lines, read_trail_mark(here()));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].text.starts_with("the trail is short of the last save's mark"))
        << told[0].text;
    // The audit tells it among its findings, in one line.
    const std::vector<AuditFinding> audited = audit_folder_book(here());
    EXPECT_EQ(std::count_if(audited.begin(), audited.end(),
                            [&](const AuditFinding& f) { return f.text == told[0].text; }),
              1);
  }
}

TEST_F(HostileFolder, AFolderThatNeverHadATrailBeginsOneAsBefore) {
  make_book();
  ASSERT_FALSE(fs::exists(trail_file_name));
  ASSERT_FALSE(fs::exists(trail_mark_file_name));
  FolderBook book(here());
  EXPECT_EQ(book.start(), FolderBook::Start::ready);
  EXPECT_EQ(deposit(book), "done");
  std::vector<std::string> lines;
  ASSERT_TRUE(each_trail_line(here(), [&](std::string_view l) { lines.emplace_back(l); }));
  EXPECT_EQ(lines.size(), 2u);  // the stock taken, then the deposit
  const std::optional<TrailMark> mark = read_trail_mark(here());
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->records, 2u);
  EXPECT_EQ(mark->length, read_bytes(trail_file_name).size());
  EXPECT_TRUE(trail_mark_findings(lines, mark).empty());
  // A trail with no mark yet (an installation from before the mark) gets
  // one at its next save.
  fs::remove(trail_mark_file_name);
  EXPECT_EQ(book.start(), FolderBook::Start::ready);
  EXPECT_EQ(deposit(book), "done");
  EXPECT_EQ(read_trail_mark(here())->records, 3u);
}

}  // namespace
}  // namespace kastero
