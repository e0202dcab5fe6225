#include "screen_pictures.hpp"

#include <functional>
#include <optional>

#include "book/folder_book.hpp"
#include "screens/screens.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero::pictures {

namespace {

// The day every picture is drawn on.
constexpr Date picture_day{.day = 14, .month = 8, .year = 1997};

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("the made-up book: " + what);
}

void open(FolderBook& book, testing::FixedDate& date, Date on, const char* name,
          const char* address, const char* verifier, float deposit) {
  date.set(on.day, on.month, on.year);
  const Opened opened = book.open_account(Opening{
      .name = name, .address = address, .verifier = verifier, .deposit = deposit, .date = on});
  require(opened.outcome == Saved::done, std::string("opening the account of ") + name);
}

void post(FolderBook& book, testing::FixedDate& date, int32_t account, Date on, char kind,
          const char* particular, float amount) {
  date.set(on.day, on.month, on.year);
  const Saved saved = book.post(Posting{.account = account,
                                        .kind = kind,
                                        .particular = particular,
                                        .amount = amount,
                                        .date = on,
                                        .interest_date = on});
  require(saved == Saved::done, "a transaction in account " + std::to_string(account));
}

// Three accounts; the first with deposits and withdrawals by cash and by
// cheque, some of them far enough apart to be credited interest.
void make_book(FolderBook& book, testing::FixedDate& date) {
  require(book.start() == FolderBook::Start::ready, "the folder could not be locked");
  open(book, date, Date{.day = 2, .month = 1, .year = 1997}, "ASHA RAO", "12 MAIN ROAD, PUNE",
       "R K SHARMA", 1500);
  open(book, date, Date{.day = 9, .month = 1, .year = 1997}, "BIMAL SEN", "4 HILL LANE, SHILLONG",
       "ASHA RAO", 800);
  open(book, date, Date{.day = 3, .month = 3, .year = 1997}, "CHITRA NAIR", "7 LAKE VIEW, KOCHI",
       "BIMAL SEN", 2500);
  post(book, date, 1, Date{.day = 10, .month = 2, .year = 1997}, 'D', "CASH", 250);
  post(book, date, 1, Date{.day = 15, .month = 3, .year = 1997}, 'W', "CHEQUE", 400);
  post(book, date, 1, Date{.day = 2, .month = 6, .year = 1997}, 'W', "CASH", 300);
  post(book, date, 1, Date{.day = 28, .month = 7, .year = 1997}, 'D', "CASH", 75.5f);
  post(book, date, 2, Date{.day = 20, .month = 5, .year = 1997}, 'D', "CHEQUE", 150);
}

// A picture to draw: the screen, the keys typed into it, and the text
// that stands on a row at the key wait it is of.
struct Shot {
  const char* name;
  const char* title;
  std::function<void(Console&)> screen;
  const char* keys;
  int row;
  const char* shows;
};

// Runs the screen on its keys and keeps the screen at the first key wait
// that shows the text. When the keys run out the console answers as at the
// end of input, so every screen leaves the way it does then, saving nothing.
Screen at_wait(const Shot& shot) {
  TestConsole tc;
  tc.feed(shot.keys);
  std::optional<Screen> kept;
  tc.sink().on_wait = [&](const Screen& s) {
    if (!kept && s.row_text(shot.row).find(shot.shows) != std::string::npos) kept = s;
  };
  shot.screen(tc.console());
  if (!kept) {
    throw std::runtime_error(std::string(shot.name) + ": the screen never showed \"" + shot.shows +
                             "\" on row " + std::to_string(shot.row));
  }
  return *kept;
}

}  // namespace

std::vector<Picture> draw_pictures() {
  testing::TempDir dir;
  testing::FixedDate date{picture_day.day, picture_day.month, picture_day.year};
  FolderBook book(dir.folder());
  make_book(book, date);
  date.set(picture_day.day, picture_day.month, picture_day.year);

  const Shot shots[] = {
      {"help", "KASTERO: the help page", [](Console& con) { help_screen(con); }, "", 3,
       "WELCOME TO THE PROJECT"},
      {"main_menu", "KASTERO: the main menu", [&](Console& con) { main_menu(con, book); }, "", 19,
       "ENTER YOUR CHOICE:"},
      {"transaction", "KASTERO: a deposit in account 2, at its save question",
       [&](Console& con) { transaction_screen(con, book); }, "2\rDCASH\r1200\r", 20,
       "SAVE TRANSACTION (Y/N)"},
      {"statement", "KASTERO: the statement of account 1",
       [&](Console& con) { statement_screen(con, book); }, "1\r", 24, "PRESS ANY KEY TO CONTINUE"},
  };
  std::vector<Picture> pictures;
  for (const Shot& shot : shots) pictures.push_back({shot.name, shot.title, at_wait(shot)});
  return pictures;
}

}  // namespace kastero::pictures
