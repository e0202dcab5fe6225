// The terminal session over pipes and a pseudo-terminal: keys, end of input,
// signals, what reaches the terminal, and the terminal settings put back.
#include "console/terminal_session.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace kastero {
namespace {

// Runs the terminal session on real descriptors: pipes where only the bytes matter, a
// pseudo-terminal where settings, window size or a hang-up count. Keys are written at one end,
// next_key and present are called on the session, and its output is read back at the other end.
// The helpers that own the descriptors are declared before the session, so they outlive it and can
// still take what it writes when it ends. Signals are sent to the test process itself, so they may
// be raised only while a session is there to handle them.
struct Pipe {
  Pipe() {
    if (pipe(fd) != 0) std::abort();
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  // The value -1 marks the end as closed. Without it the destructor would close the same number
  // again, which by then might belong to another descriptor.
  void close_read() {
    if (fd[0] >= 0) close(fd[0]);
    fd[0] = -1;
  }
  void close_write() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  // A partial write aborts the run, since a missing key could leave the session waiting for ever.
  void put(std::string_view bytes) const {
    if (write(fd[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
  }
  // Everything written so far, without waiting for more.
  std::string drain() const {
    // Without the non-blocking flag the last read would wait for more output. The flag stays set
    // on this end for later calls.
    fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  int fd[2] = {-1, -1};
};

// A session reading keys from one pipe and writing the screen to another.
struct PipedSession {
  PipedSession() : session(keys.fd[0], screen.fd[1], Charset::utf8) {}
  std::vector<int> keys_until_end() {
    std::vector<int> got;
    // This returns only once input has ended, so the caller must close the writing end first.
    for (int k = session.next_key(); k != key_end; k = session.next_key()) got.push_back(k);
    return got;
  }
  // Both pipes must come before the session, because members are initialised in this order and the
  // session's constructor takes their descriptors.
  Pipe keys;
  Pipe screen;
  TerminalSession session;
};

TEST(TerminalSession, KeysComeDecodedUntilInputEnds) {
  PipedSession p;
  // The final Escape has nothing after it, and the end of input settles that it was the key
  // itself, 27.
  p.keys.put("a\x1b[Ab\r\n\xc3\xa9\x1b");
  p.keys.close_write();
  EXPECT_EQ(p.keys_until_end(), (std::vector<int>{'a', key_other, 'b', '\r', '\r', 0x82, 27}));
  EXPECT_EQ(p.session.next_key(), key_end) << "and stays ended";
}

TEST(TerminalSession, ALoneEscapeArrivesWhileInputStaysOpen) {
  PipedSession p;
  // The writing end stays open, so only the passing of the Escape delay can release this key.
  p.keys.put("\x1b");
  EXPECT_EQ(p.session.next_key(), 27);
}

TEST(TerminalSession, ARefusedCharacterRingsTheBellAndIsSkipped) {
  PipedSession p;
  p.keys.put("\xe2\x82\xacx");
  EXPECT_EQ(p.session.next_key(), 'x');
  // The euro sign takes three bytes but is one character, so it rings once, and the same call goes
  // on to return x.
  EXPECT_EQ(p.screen.drain(), "\a");
}

TEST(TerminalSession, EndingSignalsCutTheKeyWaitShort) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    {
      PipedSession p;
      // Arrives while the session waits on a pipe that never delivers.
      std::thread sender([sig] {
        // The pause gives the main thread time to enter its wait, so that the signal interrupts it
        // rather than coming first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        kill(getpid(), sig);
      });
      EXPECT_EQ(p.session.next_key(), key_end) << sig;
      sender.join();
      p.keys.put("1");
      EXPECT_EQ(p.session.next_key(), key_end) << sig << ": keys after it are not read";
    }
    struct sigaction now {};
    // With no new action given, this call only reads the current one. It has to come after the
    // inner block, whose end destroys the session that had replaced it.
    sigaction(sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig << ": the old disposition is back";
  }
}

TEST(TerminalSession, EachScreenIsOneWriteAndAnUnchangedOneNone) {
  PipedSession p;
  Screen model;
  model.set_text_colour(9);
  model.set_background(0);
  model.clear();
  model.move(30, 11);
  model.write("1: SEE ACCOUNT ");
  p.session.present(model);
  // Creating the session on a pipe has written nothing, so the first screen accounts for the whole
  // count.
  EXPECT_EQ(p.session.output_stats().writes, 1u);
  const std::string first = p.screen.drain();
  EXPECT_EQ(first.size(), p.session.output_stats().bytes);
  EXPECT_NE(first.find("1: SEE ACCOUNT"), std::string::npos);

  p.session.present(model);
  EXPECT_EQ(p.session.output_stats().writes, 1u);
  EXPECT_EQ(p.screen.drain(), "");
}

TEST(TerminalSession, ResizeAndContinuePaintTheWholeScreenAgain) {
  for (int sig : {SIGWINCH, SIGCONT}) {
    PipedSession p;
    Screen model;
    model.move(5, 5);
    model.write("STILL HERE");
    p.session.present(model);
    p.screen.drain();
    // By the time raise returns, the signal has been handled in this thread, so the session
    // already knows of it when next_key starts. The key put next lets that call return after the
    // repaint.
    raise(sig);
    p.keys.put("k");
    EXPECT_EQ(p.session.next_key(), 'k');
    const std::string again = p.screen.drain();
    EXPECT_NE(again.find("\x1b[2J"), std::string::npos) << sig;
    EXPECT_NE(again.find("STILL HERE"), std::string::npos) << sig;
  }
}

TEST(TerminalSession, RestoreLeavesTheScreenBlankOnce) {
  Pipe screen;
  {
    Pipe keys;
    TerminalSession session(keys.fd[0], screen.fd[1], Charset::utf8);
    session.restore();
    // The second call and the destructor must both add nothing, so the sequence is expected once
    // although there are three occasions to send it.
    session.restore();
  }
  EXPECT_EQ(screen.drain(), TerminalRenderer::restore_sequence);
}

// A pseudo-terminal: the session's side is the terminal the program runs on.
struct Pty {
  Pty() {
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal, so closing or
    // resizing it sends no signal to the test process. The other side can be opened only after the
    // grant and the unlock.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) std::abort();
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  termios settings() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  // As a terminal window does when dragged; the signal is the test's to send.
  void resize(int columns, int rows) const {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(columns);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (ioctl(master, TIOCSWINSZ, &ws) != 0) std::abort();
  }
  // Reads what the program wrote to the terminal onto seen, until it holds
  // want from position from on; false if it does not come within seconds.
  bool read_until(std::string_view want, std::string& seen, std::size_t from = 0) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(want, from) == std::string::npos) {
      // Each wait lasts at most 100 ms, so the overall limit of ten seconds is checked even when
      // nothing arrives.
      pollfd p{master, POLLIN, 0};
      if (std::chrono::steady_clock::now() > give_up || poll(&p, 1, 100) < 0) return false;
      char buf[4096];
      if (p.revents == 0) continue;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  int master = -1;
  int slave = -1;
};

// The fields are compared one by one because the structure may contain padding, and the speeds go
// through their accessors because where they are stored depends on the platform.
bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(TerminalSession, RawModeOnATerminalAndTheSettingsPutBackExactly) {
  Pty pty;
  const termios before = pty.settings();
  {
    TerminalSession session(pty.slave, pty.slave, Charset::utf8);
    const termios raw = pty.settings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z still raise signals";
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output processing is left alone";

    // Each byte depends on one setting: ICRNL would turn the carriage return into a line feed,
    // ICANON would hold x back until a line was complete, and IXON would take Ctrl-S as a request
    // to stop output.
    if (write(pty.master, "\rx\x13", 3) != 3) std::abort();
    EXPECT_EQ(session.next_key(), '\r') << "Enter arrives untranslated";
    EXPECT_EQ(session.next_key(), 'x') << "one key at a time, not a line";
    EXPECT_EQ(session.next_key(), 0x13) << "Ctrl-S is a key, not flow control";
  }
  EXPECT_TRUE(same(pty.settings(), before));
}

TEST(TerminalSession, AHangUpEndsInput) {
  Pty pty;
  TerminalSession session(pty.slave, pty.slave, Charset::utf8);
  if (write(pty.master, "q", 1) != 1) std::abort();
  EXPECT_EQ(session.next_key(), 'q');
  close(pty.master);
  // The descriptor is closed already, so the destructor must not close it a second time.
  pty.master = -1;
  EXPECT_EQ(session.next_key(), key_end);
}

TEST(TerminalSession, ATooSmallTerminalIsToldAndEveryKeyIsRefused) {
  Pty pty;
  // The size is set before the session exists, so that its constructor already finds the terminal
  // too small.
  pty.resize(80, 24);
  Pipe keys;
  TerminalSession session(keys.fd[0], pty.slave, Charset::utf8);
  std::string seen;
  const std::string notice = too_small_notice({80, 24});
  ASSERT_TRUE(pty.read_until(notice, seen));
  EXPECT_EQ(seen, notice) << "told at once, before any screen";

  Screen model;
  model.move(5, 5);
  model.write("NOT SHOWN");
  session.present(model);
  // This is three keys in eight bytes: a digit, a cursor key and a character that would be refused
  // anyway. Each rings once.
  keys.put("1\x1b[A\xe2\x82\xac");
  keys.close_write();
  EXPECT_EQ(session.next_key(), key_end) << "no key gets through, and input still ends";
  seen.clear();
  ASSERT_TRUE(pty.read_until("\a\a\a", seen));
  EXPECT_EQ(seen, "\a\a\a") << "a bell for each key, and the screen held back";
}

TEST(TerminalSession, OnceLargeEnoughTheScreenComesBackWholeAndTheKeyWaitGoesOn) {
  Pty pty;
  pty.resize(80, 25);
  Pipe keys;
  TerminalSession session(keys.fd[0], pty.slave, Charset::utf8);
  Screen model;
  model.move(5, 5);
  model.write("STILL HERE");
  session.present(model);
  std::string seen;
  ASSERT_TRUE(pty.read_until("STILL HERE", seen));
  // What is written from here on is judged apart from the first paint, which also contains the
  // text searched for later.
  const std::size_t shown_first = seen.size();
  pty.resize(60, 20);
  raise(SIGWINCH);
  keys.put("1");

  // The operator, while the session waits for a key: sees the bell, makes
  // the terminal a little larger, then large enough, and only then types.
  const std::string first = too_small_notice({60, 20});
  const std::string second = too_small_notice({70, 20});
  // This runs on the second thread and appends to seen, which the main thread leaves alone until
  // it has joined that thread.
  auto operate = [&] {
    if (!pty.read_until(first + "\a", seen, shown_first)) return false;
    pty.resize(70, 20);
    raise(SIGWINCH);
    if (!pty.read_until(second, seen, shown_first)) return false;
    pty.resize(100, 30);
    // raise delivers the signal to this thread, not to the one waiting in next_key, so the session
    // has to notice the new size without its own wait being interrupted.
    raise(SIGWINCH);
    // The search starts after the second notice, so the text from the first paint cannot satisfy
    // it.
    return pty.read_until("STILL HERE", seen, seen.find(second) + second.size());
  };
  std::thread operator_at_the_terminal([&] {
    if (operate()) {
      // The key is sent only once the screen is back, because at a smaller size it would be
      // refused like the 1 before it.
      keys.put("2");
    } else {
      ADD_FAILURE() << "the terminal showed only: " << seen;
      keys.close_write();  // so the key wait ends
    }
  });
  EXPECT_EQ(session.next_key(), '2');
  operator_at_the_terminal.join();

  EXPECT_EQ(seen.substr(shown_first, first.size() + 1), first + "\a")
      << "told at once, and nothing else drawn before the bell";
  const std::size_t told_again = seen.find(second);
  ASSERT_NE(told_again, std::string::npos);
  // The erase is looked for after the second notice, and the text after the erase, so the order
  // notice, clear, screen is what gets proved.
  const std::size_t cleared = seen.find("\x1b[2J", told_again + second.size());
  ASSERT_NE(cleared, std::string::npos) << "a full paint after the notice";
  EXPECT_NE(seen.find("STILL HERE", cleared), std::string::npos);
}

}  // namespace
}  // namespace kastero
