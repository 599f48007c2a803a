// The progress line of a quiet batch run on a terminal: one line on standard error,
// rewritten in place a few times a second, that shows what the counter boxes of the
// window show (files scanned per side, checksums done of those to do) with the bytes
// hashed, the hashing rate and the time since the start; erased at the end.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window.h"

namespace sondmark {

// Window operations that pass every request on to inner and keep a copy of the texts
// set on the counter boxes of both sides. CounterLock guards the copies.
class CounterWatchingWindowOps : public WindowOps {
 public:
  explicit CounterWatchingWindowOps(WindowOps& inner) : inner_(inner) {}

  // Names the side's "Files" and "Checksums Done" boxes (side 0 or 1); until then
  // nothing is watched.
  void WatchBoxes(int side, WindowHandle files, WindowHandle checksums);
  // The texts last set on the side's "Files" and "Checksums Done" boxes.
  std::string FilesText(int side);
  std::string ChecksumsText(int side);

  void SetText(WindowHandle window, std::string text) override;
  std::string GetText(WindowHandle window) override { return inner_.GetText(window); }
  bool IsChecked(WindowHandle window) override { return inner_.IsChecked(window); }
  void SetChecked(WindowHandle window, bool checked) override {
    inner_.SetChecked(window, checked);
  }
  void AppendToEdit(WindowHandle window, std::string line) override {
    inner_.AppendToEdit(window, std::move(line));
  }
  void LimitEditText(WindowHandle window, std::size_t characters) override {
    inner_.LimitEditText(window, characters);
  }
  void ListDeleteAll(WindowHandle list) override { inner_.ListDeleteAll(list); }
  void ListAppendRows(WindowHandle list, std::vector<ListRow> rows) override {
    inner_.ListAppendRows(list, std::move(rows));
  }
  void MoveWindow(WindowHandle window, int x, int y, int width, int height) override {
    inner_.MoveWindow(window, x, y, width, height);
  }
  void Invalidate(WindowHandle window, bool erase) override { inner_.Invalidate(window, erase); }
  std::pair<int, int> ClientSize(WindowHandle window) override {
    return inner_.ClientSize(window);
  }
  void SendCommand(WindowHandle dialog, int commandId) override {
    inner_.SendCommand(dialog, commandId);
  }
  void Flush() override { inner_.Flush(); }
  void WaitWhileServing(const std::function<bool()>& done) override {
    inner_.WaitWhileServing(done);
  }

 private:
  WindowOps& inner_;
  std::atomic<WindowHandle> filesBox_[2] = {kNoWindow, kNoWindow};
  std::atomic<WindowHandle> checksumsBox_[2] = {kNoWindow, kNoWindow};
  std::mutex CounterLock;
  std::string files_[2];
  std::string checksums_[2];
};

// While it lives, the program's window operations are watched (Windows() is replaced by
// the watching operations) and a thread redraws the progress line on standard error.
// Make it only when standard error is a terminal; make and destroy it on the main thread
// while no job runs. The destructor erases the line and puts the operations back.
class TerminalProgress {
 public:
  TerminalProgress();
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // The text of the line (without the rewrite controls), for the time elapsed.
  std::string Line(std::chrono::steady_clock::duration elapsed);

 private:
  WindowOps& inner_;
  CounterWatchingWindowOps watching_;
  std::chrono::steady_clock::time_point start_;
  std::jthread drawer_;
};

}  // namespace sondmark
