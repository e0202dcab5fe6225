#pragma once
// A console for tests: the screen model with scripted keys. Running out of
// keys ends the run the way end of input does.

#include <deque>
#include <functional>
#include <string_view>

#include "console/console.hpp"

namespace kastero {

class ScriptedKeys : public KeySource {
 public:
  void feed(std::string_view keys) {
    for (char c : keys) keys_.push_back(static_cast<unsigned char>(c));
  }
  void feed_key(int key) { keys_.push_back(key); }
  std::size_t left() const { return keys_.size(); }
  int next_key() override {
    if (keys_.empty()) return key_end;
    int k = keys_.front();
    keys_.pop_front();
    return k;
  }

 private:
  std::deque<int> keys_;
};

class RecordingSink : public Sink {
 public:
  void present(Screen& screen) override {
    ++waits;
    if (on_wait) on_wait(screen);
  }
  int waits = 0;
  // Sees the screen at every key wait, as the operator would.
  std::function<void(const Screen&)> on_wait;
};

class TestConsole {
 public:
  TestConsole() : console_(sink_, keys_) {}
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  void feed(std::string_view keys) { keys_.feed(keys); }
  void feed_key(int key) { keys_.feed_key(key); }
  std::size_t keys_left() const { return keys_.left(); }

  Console& console() { return console_; }
  const Screen& screen() const { return console_.screen(); }
  RecordingSink& sink() { return sink_; }

  // The text of (column, row) on, length cells long.
  std::string text_at(int column, int row, int length) const {
    return screen().row_text(row).substr(static_cast<std::size_t>(column - 1),
                                         static_cast<std::size_t>(length));
  }

 private:
  RecordingSink sink_;
  ScriptedKeys keys_;
  Console console_;
};

}  // namespace kastero
