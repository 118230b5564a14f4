/*
 * Reads script commands on a background thread that splits the descriptor's bytes into lines,
 * queues them under a mutex, and posts a queued call to the GUI thread for each line and for the
 * input's end. The GUI thread takes lines with TakeLine, or waits for one with NextLine, which
 * keeps handling events meanwhile. Output goes out as "kind: text" lines, one each, flushed at
 * once.
 */
#include "setup/ostrel/script_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cerrno>

namespace kelm::setup {

namespace {

// A script line longer than this is no command: it is cut there.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

ScriptInput::ScriptInput(int fd) : fd_(fd) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) == 0) {
    stopRead_.reset(ends[0]);
    stopWrite_.reset(ends[1]);
  }
  // A byte written to the stop pipe by the destructor wakes the reader's poll so it can be joined.
  reader_ = std::thread([this] { Read(); });
}

ScriptInput::~ScriptInput() {
  if (stopWrite_) {
    const char c = 1;
    while (::write(stopWrite_.get(), &c, 1) < 0 && errno == EINTR) {
    }
  }
  if (reader_.joinable()) reader_.join();
}

void ScriptInput::Post(std::optional<std::string> line) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line)
      lines_.push_back(std::move(*line));
    else
      ended_ = true;
  }
  // The queued call runs onInput_ on the object's thread rather than the reader's. Its handler may
  // take several lines at once, so later calls can find the queue already empty.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (onInput_) onInput_();
      },
      Qt::QueuedConnection);
}

void ScriptInput::Read() {
  std::string pending;
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopRead_.get(), POLLIN, 0}};
    const int n = ::poll(p, stopRead_ ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // A stop byte or a poll failure ends the thread without posting the input's end.
    if (n < 0 || (p[1].revents & POLLIN)) return;
    const ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (buf[i] == '\n') {
        Post(std::move(pending));
        pending.clear();
      } else if (pending.size() < kMaxLine) {
        pending += buf[i];
      }
    }
  }
  if (!pending.empty()) Post(std::move(pending));
  Post(std::nullopt);
}

std::optional<std::string> ScriptInput::TakeLine() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool ScriptInput::Ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The end is reported only once the queue is drained, so the last lines are still taken.
  return ended_ && lines_.empty();
}

std::optional<std::string> ScriptInput::NextLine() {
  for (;;) {
    if (auto line = TakeLine()) return line;
    if (Ended()) return std::nullopt;
    // Every arriving line is posted as an event, which ends this wait.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void WriteScriptLine(std::FILE* out, const char* kind, const std::string& text) {
  std::string line = kind;
  line += ": ";
  // Newlines are escaped so that each message stays on one output line: "a", newline, "b" is
  // written as "message: a\nb".
  for (char c : text) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  std::fprintf(out, "%s\n", line.c_str());
  std::fflush(out);
}

bool ScriptPrompts::OkCancel(const std::string& text) {
  WriteScriptLine(out_, "prompt", text);
  // No answer is no permission to go on.
  auto answer = in_.NextLine();
  // Any answer other than exactly "ok" also counts as Cancel.
  return answer && *answer == "ok";
}

void ScriptPrompts::Message(const std::string& text) { WriteScriptLine(out_, "message", text); }

// Only the caption is written; the progress text is not printed.
void ScriptProgress::Show(const std::string& caption, const std::string&) { WriteScriptLine(out_, "progress", caption); }

}  // namespace kelm::setup
