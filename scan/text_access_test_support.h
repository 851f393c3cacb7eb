#pragma once
// Test doubles of the text-extraction process and of the database that takes
// the text, shared by the tests of the client and of its pool.
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "scan/text_access.h"

namespace j8::test {

// A scripted process: records what the client sends; the test plays the
// process's replies by calling the client's handlers.
struct TScript {
  int answer = 1;  // what SendRequest answers
  // Requests are sent without waiting (SendRequestNoWait); the test plays a
  // refusal through the client's OnRequestAnswer.
  bool no_wait = false;
  int waited_sends = 0;
  pid_t pid_base = 1000;  // a launch's process id: this plus the launch count
  bool died = false;
  int kills = 0, closes = 0, launches = 0;
  bool refuse_launch = false;
  // What Activity reports; unknown unless set.
  bool activity_known = false;
  uint64_t cpu_ms = 0;
  bool runnable = false;
  std::vector<std::pair<uint32_t, std::string>> requests;
  // Where the launched process's reader thread hands its replies.
  TTextReplySink sink;
  std::vector<uint32_t> posts;
  int Count(uint32_t msg) const {
    int n = 0;
    for (uint32_t p : posts) n += p == msg;
    return n;
  }
};

class TScriptedProcess : public ITextExtractorProcess {
 public:
  TScriptedProcess(TScript& s, pid_t id) : s_(s), id_(id) {}
  pid_t Id() const override { return id_; }
  int SendRequest(uint32_t code, const std::string& data, int) override {
    s_.requests.emplace_back(code, data);
    ++s_.waited_sends;
    return s_.answer;
  }
  bool SendRequestNoWait(uint32_t code, const std::string& data) override {
    if (!s_.no_wait) return false;
    s_.requests.emplace_back(code, data);
    return true;
  }
  bool Post(uint32_t msg) override {
    s_.posts.push_back(msg);
    return true;
  }
  bool Died() const override { return s_.died; }
  bool Activity(uint64_t& cpu_ms, bool& runnable) const override {
    cpu_ms = s_.cpu_ms;
    runnable = s_.runnable;
    return s_.activity_known;
  }
  void Kill() override { ++s_.kills; }
  bool Close(int) override {
    ++s_.closes;
    return true;
  }

 private:
  TScript& s_;
  pid_t id_;
};

class TScriptedLauncher : public ITextExtractorLauncher {
 public:
  explicit TScriptedLauncher(TScript& s) : s_(s) {}
  std::unique_ptr<ITextExtractorProcess> Launch(const std::string&, const std::string&, TTextReplySink sink,
                                                std::string& error) override {
    s_.sink = std::move(sink);
    if (s_.refuse_launch) {
      error = "No such file or directory";
      return nullptr;
    }
    ++s_.launches;
    s_.died = false;
    return std::make_unique<TScriptedProcess>(s_, s_.pid_base + s_.launches);
  }

 private:
  TScript& s_;
};

struct TAdd {
  int item;
  bool final_add;
  int field;
  std::string text;
  bool prepared = false;  // made ready by PrepareText first
};

class TFakeTextDatabase : public ITextAccessDatabase {
 public:
  bool AcquireWriteToken() override {
    if (!token_free) return false;
    ++tokens;
    return true;
  }
  int AddMoreToIndex(int item, bool final_add, int field, const std::string& text) override {
    adds.push_back({item, final_add, field, text});
    return result;
  }
  void ReleaseWriteToken() override { --tokens; }
  struct TText : TPrepared {
    std::string text;
  };
  std::shared_ptr<TPrepared> PrepareText(const std::string& text) override {
    prepared_on = std::this_thread::get_id();
    auto t = std::make_shared<TText>();
    t->text = text;
    return t;
  }
  int AddPreparedToIndex(int item, bool final_add, int field, TPrepared& text) override {
    adds.push_back({item, final_add, field, static_cast<TText&>(text).text, true});
    return result;
  }
  std::thread::id prepared_on;
  bool token_free = true;
  int tokens = 0;
  int result = 0;
  std::vector<TAdd> adds;
};

}  // namespace j8::test
