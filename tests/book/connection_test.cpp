// The book's connections are made and its statements awaited without
// blocking: a host of the address that does not answer is given its
// connect_timeout and then left for the next, as libpq leaves it, and the
// one who waits is asked all the while whether to go on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "book/pg_connection.hpp"
#include "support/pg_server.hpp"

namespace kastero {
namespace {

using testing::PgServer;

// A TCP port on this machine that never answers: as a machine that is
// down (its one place in the queue taken and never accepted, so that
// every SYN to it goes unanswered), or as a server that hangs (connections
// taken in by the system, and never a word said on them).
class DeadPort {
 public:
  enum Kind { down, hung };
  explicit DeadPort(Kind kind) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, kind == down ? 0 : 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no port to listen on";
    port_ = ntohs(address.sin_port);
    if (kind == down) {
      filler_ = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(filler_, reinterpret_cast<sockaddr*>(&address), size) != 0)
        ADD_FAILURE() << "the port's queue was not filled";
    }
  }
  ~DeadPort() {
    if (filler_ >= 0) close(filler_);
    close(listener_);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1, filler_ = -1, port_ = 0;
};

// The test server's address with `first` before it, and a per-host time
// of 2 seconds, the least libpq allows.
std::string address_after(const DeadPort& first) {
  return "postgresql:///postgres?host=127.0.0.1," + PgServer::shared().socket_folder().string() +
         "&port=" + std::to_string(first.port()) + ",5432&user=postgres&connect_timeout=2";
}

class Connecting : public ::testing::TestWithParam<DeadPort::Kind> {
 protected:
  void SetUp() override {
    try {
      PgServer::shared();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }
};

TEST_P(Connecting, AHostThatDoesNotAnswerIsLeftForTheNextAfterItsTime) {
  const DeadPort dead(GetParam());
  int asked = 0;
  pg::Connection c;
  std::string error;
  ASSERT_TRUE(c.open(address_after(dead), error, {.going = [&] { return ++asked > 0; }})) << error;
  EXPECT_EQ(c.server(), PgServer::shared().socket_folder().string() + ":5432");
  EXPECT_TRUE(c.exec("SELECT 1").ok());
  // Asked about ten times a second through the dead host's two seconds.
  EXPECT_GE(asked, 5);
}

TEST_P(Connecting, AWaitGivenUpEndsTheConnectionAtOnce) {
  const DeadPort dead(GetParam());
  int asked = 0;
  pg::Connection c;
  std::string error;
  EXPECT_FALSE(c.open(address_after(dead), error, {.going = [&] { return ++asked < 3; }}));
  EXPECT_EQ(asked, 3) << "asked again after it was told to give up";
  EXPECT_EQ(error, "given up");
  EXPECT_TRUE(c.lost());
}

// With no other host, libpq's own words for a host whose time ran out.
TEST_P(Connecting, AHostWhoseTimeRanOutIsToldSo) {
  const DeadPort dead(GetParam());
  pg::Connection c;
  std::string error;
  EXPECT_FALSE(c.open(
      "postgresql://127.0.0.1:" + std::to_string(dead.port()) + "/postgres?connect_timeout=2",
      error));
  EXPECT_NE(error.find("127.0.0.1"), std::string::npos) << error;
  EXPECT_NE(error.find("timeout expired"), std::string::npos) << error;
  EXPECT_EQ(error.find("closed the connection"), std::string::npos) << error;
  EXPECT_EQ(error.find("reset by peer"), std::string::npos) << error;
}

std::string kind_name(const ::testing::TestParamInfo<DeadPort::Kind>& kind) {
  return kind.param == DeadPort::down ? "MachineDown" : "ServerHung";
}

INSTANTIATE_TEST_SUITE_P(DeadHosts, Connecting, ::testing::Values(DeadPort::down, DeadPort::hung),
                         kind_name);

TEST(Statements, AreAwaitedAskingWhetherToGoOn) {
  std::string address;
  try {
    address = PgServer::shared().address("postgres");
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  pg::Connection c;
  std::string error;
  ASSERT_TRUE(c.open(address, error)) << error;
  int asked = 0;
  const pg::Result slow = c.exec("SELECT pg_catalog.pg_sleep(0.5), 7", pg::Params(), [&] {
    ++asked;
    return true;
  });
  int32_t seven = 0;
  ASSERT_TRUE(slow.ok()) << c.error();
  EXPECT_TRUE(slow.int4(0, 1, seven));
  EXPECT_EQ(seven, 7);
  EXPECT_GE(asked, 2);
  // An error is the server's answer, as without asking.
  const pg::Result refused = c.exec("SELECT 1/0", pg::Params(), [] { return true; });
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.sqlstate(), "22012");
  EXPECT_FALSE(c.lost());

  // Given up, the statement is left to the server and the connection
  // closed; another is made as ever.
  asked = 0;
  EXPECT_FALSE(
      c.exec("SELECT pg_catalog.pg_sleep(5)", pg::Params(), [&] { return ++asked < 2; }).ok());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(c.lost());
  ASSERT_TRUE(c.open(address, error)) << error;
  EXPECT_TRUE(c.exec("SELECT 1", pg::Params(), [] { return true; }).ok());
}

}  // namespace
}  // namespace kastero
