#pragma once
// The wizard driven by a script: commands and answers are lines on standard input, questions,
// messages and progress are lines on standard output. Standard input is read by a thread of its
// own, so the windows go on being drawn while the script is silent.
#include <QObject>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/unique_fd.h"
#include "setup/core/setup_platform.h"

namespace kelm::setup {

class ScriptInput : public QObject {
 public:
  // Reads lines from `fd` (not closed here).
  explicit ScriptInput(int fd);
  ~ScriptInput() override;
  ScriptInput(const ScriptInput&) = delete;
  ScriptInput& operator=(const ScriptInput&) = delete;

  // Called on this object's thread whenever a line arrived or the input ended.
  void SetOnInput(std::function<void()> f) { onInput_ = std::move(f); }
  // A line that arrived, if any (never waits).
  std::optional<std::string> TakeLine();
  bool Ended();
  // The next line, with the event loop running until it comes; nothing once the input ended.
  std::optional<std::string> NextLine();

 private:
  void Read();
  void Post(std::optional<std::string> line);

  int fd_;
  // The pipe that tells the reader to stop.
  plat::UniqueFd stopRead_, stopWrite_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::function<void()> onInput_;
  std::thread reader_;
};

// One line: "kind: text", with line breaks written as \n so that each stays one line.
void WriteScriptLine(std::FILE* out, const char* kind, const std::string& text);

class ScriptPrompts : public Prompts {
 public:
  ScriptPrompts(ScriptInput& in, std::FILE* out) : in_(in), out_(out) {}
  // "prompt: TEXT"; the answer "ok" is OK, anything else (or no answer) Cancel.
  bool OkCancel(const std::string& text) override;
  void Message(const std::string& text) override;

 private:
  ScriptInput& in_;
  std::FILE* out_;
};

class ScriptProgress : public ProgressWindow {
 public:
  explicit ScriptProgress(std::FILE* out) : out_(out) {}
  void Show(const std::string& caption, const std::string& text) override;
  void SetPercent(int percent) override { percent_ = percent; }
  void Hide() override {}
  int percent() const { return percent_; }

 private:
  std::FILE* out_;
  int percent_ = 0;
};

}  // namespace kelm::setup
