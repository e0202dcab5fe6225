// No part of a password in any message of either program, whatever is
// wrong with the address that carries it: one table of mistyped
// addresses, told by the library's functions and by the programs as built,
// with no server there or with the test's own where one is needed.

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "book/database_book.hpp"
#include "book/database_images.hpp"
#include "book/pg_password.hpp"
#include "program_run.hpp"
#include "support/pg_server.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* malformed = "the address is malformed";

struct Case {
  const char* what;
  // "{server}" stands for the folder of the test server's socket.
  std::string address;
  // As their writer meant them; where libpq would decode them, both forms.
  std::vector<std::string> passwords;
  // A part of what read_file_images tells: libpq's reason where the
  // address says clearly where its password is, else the program's own.
  const char* told;
};

const Case mistyped[] = {
    {"a bad percent sign",
     "postgresql://anil:50%off-sale@host.invalid/db",
     {"50%off-sale"},
     "invalid percent-encoded token"},
    {"a good and a bad escape",
     "postgresql://anil:50%25off%zzsale@/db?host=/nonexistent-kastero",
     {"50%25off%zzsale", "50%off%zzsale"},
     "invalid percent-encoded token"},
    {"a NUL escaped",
     "postgresql://anil:sec%00ret-pw@/db?host=/nonexistent-kastero",
     {"sec%00ret-pw"},
     "forbidden value %00"},
    {"an @ in the password",
     "postgresql://anil:p@ss@w0rd@host.invalid/db",
     {"p@ss@w0rd"},
     malformed},
    {"an @ in the password, the host given after",
     "postgresql://anil:p@ss@w0rd@/db?host=/nonexistent-kastero",
     {"p@ss@w0rd"},
     malformed},
    {"colons in the password",
     "postgresql://anil:pa:ss:w0rd@/db?host=/nonexistent-kastero",
     {"pa:ss:w0rd"},
     "/nonexistent-kastero"},
    {"a / in the password",
     "postgresql://anil:pa/ss-w0rd@host.invalid/db",
     {"pa/ss-w0rd"},
     malformed},
    {"a % and an @ and a /",
     "postgresql://anil:%zz@pa/ss@host.invalid/db",
     {"%zz@pa/ss"},
     malformed},
    {"spaces and quotes",
     "postgresql://anil:se cr\"et 'q\"uo@/db?host=/nonexistent-kastero",
     {"se cr\"et 'q\"uo"},
     "/nonexistent-kastero"},
    {"a quote, and the address repeated",
     "postgresql://anil:se\"cr3t-pw@[::1/db",
     {"se\"cr3t-pw"},
     "IPv6 host address"},
    {"a bad port",
     "postgresql://anil:secret-pw@host.invalid:54x2/db",
     {"secret-pw"},
     "invalid integer value \"54x2\""},
    {"the @ left out: the password where the port goes",
     "postgresql://anil:secret-pw/db",
     {"secret-pw"},
     malformed},
    {"an unclosed IPv6 host",
     "postgresql://anil:secret-pw@[::1/db",
     {"secret-pw"},
     "IPv6 host address"},
    {"a character after the IPv6 host",
     "postgresql://anil:secret-pw@[::1]x/db",
     {"secret-pw"},
     "unexpected character"},
    {"a host that is not there",
     "postgresql://anil:secret-pw@host.invalid/db",
     {"secret-pw"},
     "host.invalid"},
    {"an unknown parameter",
     "postgresql://anil:secret-pw@/db?host=/nonexistent-kastero&bogus=1",
     {"secret-pw"},
     "invalid URI query parameter: \"bogus\""},
    {"a bad parameter value",
     "postgresql://anil:secret-pw@/db?host=/nonexistent-kastero&sslmode=sometimes",
     {"secret-pw"},
     "invalid sslmode value"},
    {"a parameter without a value",
     "postgresql://anil:secret-pw@/db?host=/nonexistent-kastero&port",
     {"secret-pw"},
     "missing key/value separator"},
    {"?password=",
     "postgresql:///db?host=/nonexistent-kastero&password=secret-pw",
     {"secret-pw"},
     "/nonexistent-kastero"},
    {"?password= with a bad escape",
     "postgresql:///db?host=/nonexistent-kastero&password=secret%zzpw",
     {"secret%zzpw"},
     "invalid percent-encoded token"},
    {"?password= its name escaped",
     "postgresql:///db?host=/nonexistent-kastero&passw%6Frd=secret%zzpw",
     {"secret%zzpw"},
     "invalid percent-encoded token"},
    {"?password= before a setting given as a URI may",
     "postgresql:///db?host=/nonexistent-kastero&password=secret-pw&ssl=true",
     {"secret-pw"},
     "/nonexistent-kastero"},
    {"?password= with an & in it",
     "postgresql:///db?host=/nonexistent-kastero&password=sec&ret-pw",
     {"sec&ret-pw"},
     malformed},
    {"?password= with an = in it",
     "postgresql:///db?host=/nonexistent-kastero&password=sec=ret-pw",
     {"sec=ret-pw"},
     "extra key/value separator"},
    {"?password= twice",
     "postgresql:///db?password=first-pw&host=/nonexistent-kastero&password=second-pw",
     {"first-pw", "second-pw"},
     "/nonexistent-kastero"},
    {"password= in key=value settings",
     "host=/nonexistent-kastero password=secret-pw",
     {"secret-pw"},
     "/nonexistent-kastero"},
    {"password= quoted, with spaces and quotes",
     "host=/nonexistent-kastero password='se cr\\'et pw' user=anil",
     {"se cr\\'et pw", "se cr'et pw"},
     "/nonexistent-kastero"},
    {"password= with a space, unquoted",
     "host=/nonexistent-kastero password=se cret-pw",
     {"se cret-pw"},
     malformed},
    {"password= unterminated",
     "host=/nonexistent-kastero password='secret-pw",
     {"secret-pw"},
     malformed},
    {"password= and an unknown setting",
     "host=/nonexistent-kastero password=secret-pw bogus=1",
     {"secret-pw"},
     malformed},
    {"several hosts, none there",
     "postgresql://anil:secret-pw@host.invalid:5432,other.invalid:5433/db"
     "?target_session_attrs=read-write",
     {"secret-pw"},
     "other.invalid"},
    {"several socket folders, none there",
     "postgresql://anil:secret-pw@/db?host=/nonexistent-kastero,/nonexistent-kastero-2"
     "&target_session_attrs=read-write",
     {"secret-pw"},
     "/nonexistent-kastero-2"},
    {"several hosts, an @ in the password",
     "postgresql://anil:p@ss@w0rd@host.invalid,other.invalid/db",
     {"p@ss@w0rd"},
     malformed},
    {"several hosts, the @ left out",
     "postgresql://anil:secret-pw,other.invalid/db",
     {"secret-pw"},
     malformed},
    // The server's own reasons, through a server that is there.
    {"the server tells of a database that is not there",
     "postgresql://postgres:secret-pw@/no_such_book?host={server}",
     {"secret-pw"},
     "database \"no_such_book\" does not exist"},
    {"an @ and a / in the password, its end taken for the database",
     "postgresql://postgres:pw@/secret@w0rd?host={server}",
     {"pw@/secret"},
     malformed},
    {"the server after one that is not there tells of a database that is not",
     "postgresql://postgres:secret-pw@/no_such_book?host=/nonexistent-kastero,{server}"
     "&target_session_attrs=read-write",
     {"secret-pw"},
     "database \"no_such_book\" does not exist"},
};

std::string address_of(const Case& c) {
  std::string address = c.address;
  const std::size_t at = address.find("{server}");
  if (at != std::string::npos) address.replace(at, 8, PgServer::shared().socket_folder().string());
  return address;
}

// Where any password of the case, or a run of 4 of its characters, is in
// the text: what was found, empty when none.
std::string piece_of_a_password(const std::string& text, const Case& c) {
  for (const std::string& password : c.passwords) {
    if (text.find(password) != std::string::npos) return password;
    for (std::size_t at = 0; at + 4 <= password.size(); ++at)
      if (text.find(password.substr(at, 4)) != std::string::npos) return password.substr(at, 4);
  }
  return "";
}

// The address as messages and --help show it: all that may be a password
// hidden, however it was mistyped, and the rest as it was.
TEST(ShownAddress, HidesAllThatMayBeThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://anil:s3cret@bankhost:5432/kastero",
       "postgresql://anil:***@bankhost:5432/kastero"},
      {"postgresql://anil@bankhost/kastero", "postgresql://anil@bankhost/kastero"},
      {"postgresql://anil:p@ss@w0rd@bankhost/kastero", "postgresql://anil:***@bankhost/kastero"},
      {"postgresql://anil:pa/ss@bankhost/kastero?sslmode=require",
       "postgresql://anil:***@bankhost/kastero?sslmode=require"},
      {"postgresql://anil:pa?ss@bankhost/kastero", "postgresql://anil:***@bankhost/kastero"},
      {"postgresql://anil:s3cret/kastero", "postgresql://anil:***/kastero"},
      {"postgresql://[::1]:5432,bankhost:5433/kastero",
       "postgresql://[::1]:5432,bankhost:5433/kastero"},
      {"postgresql://anil:s3cret@bank1:5432,bank2:5433/kastero?target_session_attrs=read-write",
       "postgresql://anil:***@bank1:5432,bank2:5433/kastero?target_session_attrs=read-write"},
      {"postgresql://anil:s3cret@/kastero?host=/run/a,/run/b&target_session_attrs=prefer-standby",
       "postgresql://anil:***@/kastero?host=/run/a,/run/b&target_session_attrs=prefer-standby"},
      {"postgresql://anil:p@ss@bank1,bank2/kastero", "postgresql://anil:***@bank1,bank2/kastero"},
      {"host=bank1,bank2 password=s3cret target_session_attrs=read-write",
       "host=bank1,bank2 password=*** target_session_attrs=read-write"},
      {"postgresql://bankhost:5432/kastero?user=anil@branch",
       "postgresql://bankhost:5432/kastero?user=anil@branch"},
      {"postgresql:///kastero?host=/run&password=s3cret&user=anil",
       "postgresql:///kastero?host=/run&password=***&user=anil"},
      {"postgresql:///kastero?passw%6Frd=s3cret&user=anil",
       "postgresql:///kastero?passw%6Frd=***&user=anil"},
      {"postgresql:///kastero?password=s3&cr&et&user=anil",
       "postgresql:///kastero?password=***&user=anil"},
      {"postgresql:///kastero?password=s3cret&ssl=true",
       "postgresql:///kastero?password=***&ssl=true"},
      {"host=bankhost password='s3 cr\\'et' user=anil", "host=bankhost password=*** user=anil"},
      {"host=bankhost password = s3cret user=anil", "host=bankhost password = *** user=anil"},
      {"host=bankhost password=s3 cret", "host=bankhost password=***"},
      {"/srv/kastero", "/srv/kastero"},
      {"--book=postgresql://anil:s3cret@bankhost/kastero",
       "--book=postgresql://anil:***@bankhost/kastero"},
  };
  for (const auto& [address, shown] : cases) EXPECT_EQ(shown_address(address), shown) << address;
}

class PasswordsInMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      PgServer::shared();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
};

TEST_F(PasswordsInMessages, NoPieceInWhatTheLibraryTells) {
  for (const Case& c : mistyped) {
    SCOPED_TRACE(c.what);
    const std::string address = address_of(c);
    std::vector<std::pair<const char*, std::string>> told;
    std::string error;
    EXPECT_EQ(open_database_book(address, error), nullptr);
    told.emplace_back("open_database_book", error);
    FileImages images;
    error.clear();
    EXPECT_FALSE(read_file_images(address, images, error));
    EXPECT_NE(error.find(c.told), std::string::npos) << error;
    told.emplace_back("read_file_images", error);
    BookImage trail;
    error.clear();
    EXPECT_FALSE(read_trail_images(address, trail, error));
    told.emplace_back("read_trail_images", error);
    error.clear();
    EXPECT_EQ(write_file_images(address, FileImages{}, false, error).outcome, Imported::failed);
    told.emplace_back("write_file_images", error);
    told.emplace_back("shown_address", shown_address(address));
    // libpq's own words about the address, made fit to show.
    const std::unique_ptr<PGconn, decltype(&PQfinish)> connection(PQconnectdb(address.c_str()),
                                                                  PQfinish);
    ASSERT_NE(PQstatus(connection.get()), CONNECTION_OK);
    told.emplace_back("without_password",
                      without_password(PQerrorMessage(connection.get()), address));
    for (const auto& [by, text] : told) {
      EXPECT_NE(text, "") << by;
      EXPECT_EQ(piece_of_a_password(text, c), "") << by << ": " << text;
      if (std::string_view(by) != "without_password") {
        EXPECT_EQ(text.find('\n'), std::string::npos) << by << ": " << text;
      }
    }
  }
}

TEST_F(PasswordsInMessages, NoPieceInWhatEitherProgramWrites) {
  WorkingDir dir;
  fs::create_directory("book");
  for (const char* name : {"book/INITIAL.DAT", "book/KASTERO.DAT"}) write_bytes(name, {});
  for (const Case& c : mistyped) {
    SCOPED_TRACE(c.what);
    const std::string address = address_of(c);
    const std::map<std::string, std::string> in_environment{{"KASTERO_BOOK", address}};
    struct Run {
      std::string program;
      std::vector<std::string> args;
      std::map<std::string, std::string> environment;
    };
    const Run runs[] = {
        {counter_program, {address}, {}},
        {counter_program, {}, in_environment},
        {counter_program, {"--help"}, in_environment},
        {files_program, {"check", address}, {}},
        {files_program, {"accounts"}, in_environment},
        {files_program, {"audit", address}, {}},
        {files_program, {"history", address}, {}},
        {files_program, {"copy", address, "copied"}, {}},
        {files_program, {"copy", "book", address}, {}},
        {files_program, {"backup", address, "book"}, {}},  // the address where DEST goes
        {files_program, {"day", address}, {}},             // and where the day goes
        {files_program, {"statement", "1", "book", address}, {}},
        {files_program, {address}, {}},
    };
    for (const Run& r : runs) {
      std::string command = fs::path(r.program).filename().string();
      for (const std::string& a : r.args) command += " " + (a == address ? "ADDRESS" : a);
      SCOPED_TRACE(command + (r.environment.empty() ? "" : ", KASTERO_BOOK=ADDRESS"));
      const ProgramRun ran = run_program(r.program, r.args, r.environment);
      if (r.args == std::vector<std::string>{"--help"}) {
        EXPECT_EQ(ran.status, 0);
      } else {
        EXPECT_NE(ran.status, 0);
        EXPECT_NE(ran.err, "");
      }
      EXPECT_EQ(piece_of_a_password(ran.out, c), "") << ran.out;
      EXPECT_EQ(piece_of_a_password(ran.err, c), "") << ran.err;
    }
    EXPECT_FALSE(fs::exists("copied"));
  }
  // Nothing was made of key=value settings taken for a folder's name.
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(".")) made.push_back(entry.path().filename());
  EXPECT_EQ(made, std::vector<std::string>{"book"});
}

}  // namespace
}  // namespace kastero::testing
