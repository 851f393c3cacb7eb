// The text-extraction client driving the real textExtractor process, with
// the text indexed by the real engine: each kind of document is found by a
// word only it holds; a process that hangs or crashes costs one time-out and
// is replaced; no child outlives the client.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "extractor/confinement.h"
#include "extractor/protocol.h"
#include "extractor/test_documents.h"
#include "index/engine_test_support.h"
#include "scan/connector_seams.h"
#include "scan/text_access.h"
#include "scan/text_access_database.h"

namespace j8 {
namespace {

namespace ex = j8::extract;

// Field numbers are positions in the database: text goes to field 1 and searches look only there,
// so a word in a file's name never counts as found text.
constexpr int kNameField = 0;
constexpr int kContentField = 1;

class TContentDatabase : public TDatabase {
 public:
  explicit TContentDatabase(const std::string& folder) : TDatabase(100, "All", "all", folder) {
    SetupFieldCount(2);
    SetupField(kNameField, "name", fdtString, ftIndexed, false, true, false);
    SetupField(kContentField, "content", fdtString, ftIndexed, true, false, true);
  }
};

// The engine's database as the client sees it, recording the pieces.
class TEngineTextDatabase : public TTextAccessDatabase {
 public:
  using TTextAccessDatabase::TTextAccessDatabase;
  // Each piece is noted by its size and passed on unchanged, so the tests can check how a document
  // was split while the engine still indexes it.
  int AddMoreToIndex(int item, bool final_add, int field, const std::string& text) override {
    pieces.push_back(text.size());
    return TTextAccessDatabase::AddMoreToIndex(item, final_add, field, text);
  }
  std::vector<size_t> pieces;
};

// Signal 0 delivers nothing and only asks whether the process exists. A child that has ended but
// was not waited for still exists, so ESRCH proves that it was reaped too. The guard on pid
// matters because kill takes zero and negative numbers as process groups.
bool ProcessGone(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Joins a real engine database, the client and a message queue that stands in for the scanner
// window. A test calls Extract, which adds an item, starts the request and pumps until it ends;
// Find then asks the engine which items hold a word.
class ExtractionEndToEnd : public test::EngineTest {
 protected:
  void SetUp() override {
    test::EngineTest::SetUp();
    db_ = std::make_unique<TContentDatabase>(DataFolder());
    db_->LoadNow();
    ASSERT_TRUE(db_->IsLoadState(lsLoaded));
    text_db_ = std::make_unique<TEngineTextDatabase>(*db_);
    access_ = std::make_unique<TTextAccess>();
    access_->ProgramPath = test::ProgramFolder() + "/textExtractor";
    // Generous: the process runs at idle priority on a machine that may be
    // busy; the tests that need the time-out set a short one.
    access_->ReplyTimeoutMs = 30000;
    // Only id 100, the number TContentDatabase is built with and Extract passes, leads to a
    // database; other ids get null.
    access_->DatabaseFromId = [this](int id) -> ITextAccessDatabase* {
      return id == 100 ? text_db_.get() : nullptr;
    };
    // The list decides which archive members give text: c.bin is not on it and stays without.
    // Files handed to Extract directly are not held to it, since page.html and sheet.xlsx are
    // extracted all the same.
    access_->Extensions = [] { return std::string(".txt|.pdf|.docx|"); };
    InstallTextAccess(access_.get());
    // Replies go to the test's queue, which plays the scanner window.
    access_->SetReplySink([this](TScannerMessage m) { queue_.Post(std::move(m)); });
  }
  void TearDown() override {
    // The order matters: the installed pointer is withdrawn before its object goes, the client
    // goes before the text database its callback hands out, and that one before the engine
    // database it was built on.
    InstallTextAccess(nullptr);
    access_.reset();
    text_db_.reset();
    db_.reset();
    test::EngineTest::TearDown();
  }

  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (sandbox_.Root() / name).string();
    ex::test::WriteFile(path, bytes);
    return path;
  }

  // The item starts with its name alone. Its content arrives later through AddMoreToIndex under
  // the number returned here, so the item must exist before the request is made.
  int AddItem(const std::string& name) {
    plat::ComPtr<IJ8OneUse> token;
    EXPECT_TRUE(db_->CanModifyIndex(token));
    test::TTestItem item;
    item.texts = {{kNameField, name}};
    EXPECT_EQ(db_->AddToIndex(token.Get(), item, true), iarKeptAll);
    return db_->GetLastItemNum();
  }

  // Pumps the scanner window until the request is over (the loop guard only
  // keeps a broken build from hanging the run).
  void Pump(int guard_seconds = 90) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    while (std::chrono::steady_clock::now() < guard) {
      queue_.WaitForMessage(50);
      queue_.Pump(ScannerWindowProc);
      access_->FlushText();
      // Both conditions are asked only after the waiting messages were handled and the text
      // flushed, so that a search right after Pump sees the whole document.
      if (!access_->IsBusy() && access_->CurrentPath().empty()) return;
    }
    ADD_FAILURE() << "the request never ended";
  }

  // Extracts one file into a new item; answers the item, or -1 with the
  // error code when the file failed.
  int Extract(const std::string& path, int* error = nullptr, bool archive = false, int guard_seconds = 90) {
    const int item = AddItem(path);
    // The value -2 means that no error was reported. Zero cannot serve for that, because the
    // client reports 0 when the process itself was lost or could not be started. After a success
    // *error therefore holds -2.
    int failed = -2;
    const bool started = access_->ExtractText(
        100, 0, kContentField, path, item, 1, [archive](const std::string&) { return archive; },
        [this](const std::string& member, int64_t, bool, int& num, TDateTime) {
          // Each archive member gets an item of its own, and num tells the client where that
          // member's text belongs.
          num = AddItem(member);
          members_.push_back(member);
          return true;
        },
        [this, &failed](int failed_item, int code) {
          failed = code;
          // Kept apart from the item made above, so that a test can check which item the client
          // blames when an archive with several members fails.
          failed_item_ = failed_item;
        },
        false, true);
    if (started) Pump(guard_seconds);
    if (error) *error = failed;
    return failed == -2 ? item : -1;
  }

  // The search is by prefix within the content field: "memberword" would also match "memberwords".
  // Words that must be told apart therefore differ before their end or carry different endings. No
  // result and an empty list both give an empty vector.
  std::vector<int32_t> Find(const std::string& word) {
    std::vector<int32_t> out;
    auto results = db_->FindItems(ftContainsPrefix, word, kContentField);
    if (!results) return out;
    auto list = results->GetItemList(nullptr);
    for (int i = 0; list && i < list->Count(); ++i) out.push_back(list->Item(i));
    return out;
  }

  // Declared before the client, whose reply sink posts into it, so the queue is destroyed after
  // the client.
  TScannerMessageQueue queue_;
  std::unique_ptr<TContentDatabase> db_;
  std::unique_ptr<TEngineTextDatabase> text_db_;
  std::unique_ptr<TTextAccess> access_;
  std::vector<std::string> members_;
  int failed_item_ = -1;  // the item the last error was reported for
  // Numbers the follow-up documents, so that each round of a loop has a file name and a word of
  // its own.
  int after_count_ = 0;
};

TEST_F(ExtractionEndToEnd, EveryKindOfDocumentIsFoundByItsOwnWord) {
  struct TDoc {
    std::string name;
    std::string bytes;
    std::string word;
  };
  // The second entry holds the single byte E9, which is not valid UTF-8 before a space, so it
  // checks that such text is still decoded and its other word found.
  std::vector<TDoc> docs = {
      {"utf8.txt", "plain text with utfeightword in it", "utfeightword"},
      {"ansi.txt", "caf\xE9 ansiword", "ansiword"},
      {"page.html", "<html><body><p>htmlword &amp; more</p></body></html>", "htmlword"},
      {"paper.pdf", ex::test::MakePdf("the pdfword appears"), "pdfword"},
      {"letter.docx", ex::test::MakeDocx("a docxword here"), "docxword"},
      {"sheet.xlsx", ex::test::MakeXlsx("xlsxword", "4711"), "xlsxword"},
      {"slides.pptx", ex::test::MakePptx("pptxword"), "pptxword"},
      {"text.odt", ex::test::MakeOdt("odtword"), "odtword"},
  };
  // Through the helper programs (tools/packages.txt installs them).
  docs.push_back({"memo.rtf", ex::test::MakeRtf("rtfword"), "rtfword"});
  docs.push_back({"old.doc", ex::test::MakeLegacyDoc("legacydocword"), "legacydocword"});
  docs.push_back({"old.xls", ex::test::MakeLegacyXls("legacyxlsword", 12), "legacyxlsword"});
  docs.push_back({"old.ppt", ex::test::MakeLegacyPpt("legacypptword"), "legacypptword"});
  for (const TDoc& d : docs) {
    int error = 0;
    const int item = Extract(File(d.name, d.bytes), &error);
    ASSERT_GE(item, 0) << d.name << " failed with " << error;
    // All the documents share one database, so comparing with a list of exactly one item also
    // shows that no other document answers to this word.
    EXPECT_EQ(Find(d.word), std::vector<int32_t>{item}) << d.name;
  }
  // Twelve documents, eight from the list and four added after it, must give twelve successes; a
  // file counted twice would show here.
  EXPECT_EQ(access_->Successes, static_cast<int>(docs.size()));
  EXPECT_EQ(access_->Failures, 0);
}

TEST_F(ExtractionEndToEnd, ArchiveMembersAreIndexedAsItemsOfTheirOwn) {
  for (const auto& [name, format, filter] :
       {std::tuple<std::string, std::string, std::string>{"box.zip", "zip", ""},
        {"box.tar.gz", "tar", "gzip"}}) {
    // The fixture gathers members over the whole test, so the first archive's names would
    // otherwise precede the second's.
    members_.clear();
    const std::string path =
        File(name, ex::test::MakeArchive({{"in/a.txt", "memberword " + format},
                                          {"b.docx", ex::test::MakeDocx("docxmember" + format)},
                                          {"c.bin", "unlistedword"}},
                                         format, filter));
    const int archive = Extract(path, nullptr, true);
    ASSERT_GE(archive, 0);
    // The members come in archive order, each named by the archive's path, a slash and its path
    // inside. c.bin becomes an item too, although it gives no text.
    ASSERT_EQ(members_, (std::vector<std::string>{path + "/in/a.txt", path + "/b.docx", path + "/c.bin"}));
    // The format ends the word, giving docxmemberzip and docxmembertar, so the second round cannot
    // hit the first archive's item.
    const auto hits = Find("docxmember" + format);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(db_->GetFieldString(kNameField, hits[0]), path + "/b.docx");
    EXPECT_TRUE(Find("unlistedword").empty()) << "only listed extensions give text";
  }
  // One hit from each archive's in/a.txt: the shared first word matches in both.
  EXPECT_EQ(Find("memberword").size(), 2u);
}

TEST_F(ExtractionEndToEnd, ADamagedArchiveFailsWhileItsMembersBeforeTheDamageKeepTheirText) {
  for (const std::string format : {"zip", "tar"}) {
    members_.clear();
    const std::string path =
        File("damaged." + format, ex::test::MakeDamagedArchive(format, format + "keptword"));
    int error = 0;
    EXPECT_EQ(Extract(path, &error, true), -1) << format;
    EXPECT_EQ(error, static_cast<int>(ex::kErrCorrupt)) << format;
    // Both members were announced before the damage ended the archive, so second.txt has an item
    // as well, but only first.txt is found by the kept word.
    ASSERT_EQ(members_, (std::vector<std::string>{path + "/first.txt", path + "/second.txt"}));
    const auto hits = Find(format + "keptword");
    ASSERT_EQ(hits.size(), 1u) << format;
    EXPECT_EQ(db_->GetFieldString(kNameField, hits[0]), path + "/first.txt");
    // AddItem stored the path as the name, so reading the name of the failed item shows that the
    // error went to the archive and not to the member being read.
    EXPECT_EQ(db_->GetFieldString(kNameField, failed_item_), path) << "the archive takes the error";
  }
}

TEST_F(ExtractionEndToEnd, ALongDocumentArrivesInPiecesAndItsLastWordIsFound) {
  std::string text;
  // Adds word0, word1 and so on until 51200 bytes are reached: the last is word5812 and the text
  // is 51207 bytes long. A line ends after each number divisible by 11, starting with 0.
  for (int i = 0; text.size() < 50 * 1024; ++i) text += "word" + std::to_string(i) + (i % 11 ? " " : "\n");
  text += "finalzebra";
  const int item = Extract(File("long.txt", text));
  ASSERT_GE(item, 0);
  ASSERT_GE(text_db_->pieces.size(), 3u);
  for (size_t p : text_db_->pieces) EXPECT_LE(p, ex::kMaxPiece);
  EXPECT_EQ(Find("finalzebra"), std::vector<int32_t>{item});
  // word4000 begins at byte 34890, so it shows that a piece from the middle was kept, not just the
  // end.
  EXPECT_EQ(Find("word4000"), std::vector<int32_t>{item});
}

TEST_F(ExtractionEndToEnd, ABigPdfIsReadPageByPageAndItsLastPageIsFound) {
  std::vector<std::string> pages;
  for (int p = 0; p < 400; ++p) {
    std::vector<std::string> lines;
    for (int l = 0; l < 40; ++l) lines.push_back("page" + std::to_string(p) + " line" + std::to_string(l) + " of text");
    // Only the last of the 400 pages holds this word, so finding it proves that reading went on
    // through all 16000 ordinary lines.
    if (p == 399) lines.push_back("lastpagezebra");
    pages.push_back(ex::test::PdfPageOfLines(lines));
  }
  const int item = Extract(File("big.pdf", ex::test::MakePdfOfPages(pages)));
  ASSERT_GE(item, 0);
  EXPECT_GE(text_db_->pieces.size(), 10u);
  EXPECT_EQ(Find("lastpagezebra"), std::vector<int32_t>{item});
  // No other page number begins with 0, so the prefix search can match only the first page, which
  // must survive the many additions after it.
  EXPECT_EQ(Find("page0"), std::vector<int32_t>{item});
}

TEST_F(ExtractionEndToEnd, TheRealProcessReportsItsProcessorTimeAndWhetherItRuns) {
  TScannerMessageQueue queue;
  std::string error;
  // Started through the launcher alone, without the client, so that the process handle can be
  // asked directly; its messages go to a queue of this test's own.
  std::unique_ptr<ITextExtractorProcess> child = NewChildLauncher()->Launch(
      test::ProgramFolder() + "/textExtractor", "", [&queue](TScannerMessage m) { queue.Post(std::move(m)); },
      error);
  ASSERT_TRUE(child) << error;
  bool announced = false;
  for (int i = 0; i < 600 && !announced; ++i) {
    queue.WaitForMessage(50);
    queue.Pump([&](const TScannerMessage& m) -> intptr_t {
      announced = announced || m.Msg == kWmTextAccess;
      return 0;
    });
  }
  ASSERT_TRUE(announced);
  // Announced and waiting for a request: asleep.
  uint64_t cpu = ~0ull;
  bool runnable = true;
  // The process may still be at work just after its announcement, so it is asked repeatedly, up to
  // 200 times, until it is seen asleep.
  for (int i = 0; i < 200 && runnable; ++i) {
    ASSERT_TRUE(child->Activity(cpu, runnable));
    if (runnable) queue.WaitForMessage(10);
  }
  EXPECT_FALSE(runnable);
  EXPECT_LT(cpu, 60000u);
  child->Kill();
  // Once killed, the process has no activity to report, and the call must say so by its result.
  EXPECT_FALSE(child->Activity(cpu, runnable));
}

TEST_F(ExtractionEndToEnd, DamagedAndProtectedDocumentsFailWithoutHarm) {
  // The texts inside the broken files are known words, so the searches at the end would find
  // anything that reached the index despite the error.
  const std::string docx = ex::test::MakeDocx("never seen");
  const std::string pdf = ex::test::MakePdf("never seen");
  struct TCase {
    std::string name;
    std::string bytes;
    int error;
  };
  // The Office cases fail at different points: garbage.docx lacks the zip signature and counts as
  // corrupt, while locked.docx begins with the compound file signature and is reported as
  // encrypted before any zip is read. The truncated ones keep a valid beginning.
  const TCase cases[] = {
      {"truncated.pdf", pdf.substr(0, pdf.size() / 2), static_cast<int>(ex::kErrCorrupt)},
      {"encrypted.pdf", ex::test::MakePdf("secret", true), static_cast<int>(ex::kErrEncrypted)},
      {"truncated.docx", docx.substr(0, docx.size() / 2), static_cast<int>(ex::kErrCorrupt)},
      {"garbage.docx", std::string(3000, '\x07'), static_cast<int>(ex::kErrCorrupt)},
      {"locked.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(500, '\0'),
       static_cast<int>(ex::kErrEncrypted)},
      {"locked.odt", ex::test::MakeOdt("secret", true), static_cast<int>(ex::kErrEncrypted)},
  };
  // One good document first makes sure a process is running, so its number can be compared after
  // the failures.
  const pid_t pid = [&] {
    Extract(File("warmup.txt", "warm up"));
    return access_->ProcessId();
  }();
  for (const TCase& c : cases) {
    int error = 0;
    EXPECT_EQ(Extract(File(c.name, c.bytes), &error), -1) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  // These errors are ordinary answers of the process. A changed number would mean that a damaged
  // file had cost a process.
  EXPECT_EQ(access_->ProcessId(), pid) << "the same process served every file";
  EXPECT_TRUE(Find("never").empty());
  EXPECT_TRUE(Find("secret").empty());
}

TEST_F(ExtractionEndToEnd, AHangingOrCrashingProcessIsReplacedAndTheWorkGoesOn) {
  // The probe program misbehaves on files with certain names, which lets a test choose the fault
  // by naming the document.
  access_->ProgramPath = test::ProgramFolder() + "/textExtractorProbe";
  // The hanging round has to wait this time out in full, so the fixture's 30 seconds would only
  // slow the test.
  access_->ReplyTimeoutMs = 3000;
  for (const std::string fault : {"hang-on-purpose.txt", "crash-on-purpose.txt"}) {
    const int before = Extract(File("before.txt", "beforeword"));
    ASSERT_GE(before, 0);
    // Taken after a successful extraction, so it names a live process, the one that will meet the
    // fault.
    const pid_t old_pid = access_->ProcessId();
    int error = 0;
    EXPECT_EQ(Extract(File(fault, "whatever"), &error), -1) << fault;
    // Zero, not one of the protocol's codes: the process was lost before it could answer for the
    // document.
    EXPECT_EQ(error, 0) << fault;
    EXPECT_TRUE(ProcessGone(old_pid)) << fault << ": the old process was ended and reaped";
    const std::string n = std::to_string(after_count_++);
    const int after = Extract(File("after" + n + ".txt", "afterword" + n));
    ASSERT_GE(after, 0) << fault;
    EXPECT_NE(access_->ProcessId(), old_pid) << "a new process took over";
  }
  // The counter gave the first round afterword0 and the second afterword1, so this is the document
  // that followed the crash.
  EXPECT_EQ(Find("afterword1").size(), 1u);
  EXPECT_EQ(access_->Failures, 2);
}

TEST_F(ExtractionEndToEnd, TheProgramsExtractorHasNoFaultSwitch) {
  // Documents that misbehave on purpose in the test program are ordinary
  // text to the program's own extractor, whatever the environment says.
  ::setenv("J8_EXTRACTOR_TEST_FAULTS", "1", 1);
  // The fixture's own program path is kept here. This file name makes the probe program hang in
  // the test above, so only the program differs.
  const int item = Extract(File("hang-on-purpose.txt", "hangword"));
  ::unsetenv("J8_EXTRACTOR_TEST_FAULTS");
  ASSERT_GE(item, 0);
  EXPECT_EQ(Find("hangword"), std::vector<int32_t>{item});
}

// Inside the confined process a hostile document can open no socket, write
// nowhere but the process's private folder and start no program; one that
// takes ten gigabytes or loops ends with an error code, and the next
// document is extracted by a new process.
TEST_F(ExtractionEndToEnd, TheProcessIsConfinedAndBoundedAndTheWorkGoesOn) {
  access_->ProgramPath = test::ProgramFolder() + "/textExtractorProbe";
  // Longer than the probe's processor budget, even at idle priority on a
  // busy machine.
  access_->ReplyTimeoutMs = 240000;
  // The path lies in the test's sandbox but outside the process's private folder. It is handed
  // over as the content of probe-write.txt.
  const std::string outside = (sandbox_.Root() / "written-by-the-extractor").string();
  struct TProbe {
    std::string name;
    std::string content;
    std::vector<std::string> words;  // the outcome words the document's text must hold
    bool needs_landlock;
  };
  const TProbe probes[] = {
      {"probe-socket.txt", "", {"socketrefused"}, false},
      {"probe-exec.txt", "", {"execrefused", "launcherrefused"}, false},
      {"probe-write.txt", outside, {"outsidewriterefused", "insidewriteallowed"}, true},
  };
  for (const TProbe& p : probes) {
    // Only the write probe depends on Landlock; the socket and program probes must hold on any
    // kernel.
    if (p.needs_landlock && !ex::LandlockAvailable()) {
      std::cout << "[  SKIPPED ] " << p.name << ": this kernel has no Landlock\n";
      continue;
    }
    const int item = Extract(File(p.name, p.content));
    ASSERT_GE(item, 0) << p.name;
    // A probe reports what happened as words in its extracted text, so the outcomes are read
    // through the index like any document.
    for (const std::string& w : p.words) EXPECT_EQ(Find(w), std::vector<int32_t>{item}) << p.name << ": " << w;
  }
  EXPECT_TRUE(Find("socketallowed").empty());
  EXPECT_TRUE(Find("execallowed").empty());
  EXPECT_TRUE(Find("launcherallowed").empty());
  // Looks at the disk as well, independent of what the probe says about itself.
  EXPECT_FALSE(std::filesystem::exists(outside));

  struct TBound {
    std::string name;
    int error;
  };
  std::vector<TBound> bounds = {{"probe-loop.txt", static_cast<int>(ex::kErrCpuLimit)}};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  std::cout << "[  SKIPPED ] probe-alloc.txt: no address-space limit under a sanitizer\n";
#else
  bounds.push_back({"probe-alloc.txt", static_cast<int>(ex::kErrNoMemory)});
#endif
  for (const TBound& b : bounds) {
    // The process that served the preceding document, which is the one the next probe brings to
    // its limit.
    const pid_t old_pid = access_->ProcessId();
    int error = 0;
    // The guard of 300 seconds is longer than the client's reply time-out of 240, so a stuck
    // process is reported by the client before Pump gives up. The default of 90 could end the wait
    // too early.
    EXPECT_EQ(Extract(File(b.name, ""), &error, false, 300), -1) << b.name;
    // A code of its own, where a hang or crash gives 0, shows that the limit was noticed and
    // reported rather than the process just vanishing.
    EXPECT_EQ(error, b.error) << b.name;
    const std::string n = std::to_string(after_count_++);
    const int after = Extract(File("next" + n + ".txt", "nextword" + n));
    ASSERT_GE(after, 0) << b.name;
    EXPECT_EQ(Find("nextword" + n), std::vector<int32_t>{after}) << b.name;
    EXPECT_NE(access_->ProcessId(), old_pid) << b.name << ": a new process took over";
  }
}

// Nice 19 under the normal policy: the idle policy would leave a document
// waiting for hours on a processor that other programs keep busy.
TEST_F(ExtractionEndToEnd, TheChildRunsAtTheLowestNormalPriorityAndEndsWithTheClient) {
  ASSERT_GE(Extract(File("a.txt", "some words")), 0);
  const pid_t pid = access_->ProcessId();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::sched_getscheduler(pid), SCHED_OTHER);
  // ioprio_get(IOPRIO_WHO_PROCESS, pid): best effort (2), level 7.
  EXPECT_EQ(::syscall(SYS_ioprio_get, 1, pid), (2 << 13) | 7);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The program's name stands in parentheses as field 2 and may itself hold blanks or parentheses,
  // so counting starts after the last one. Skipping that parenthesis and the blank makes the first
  // field read number 3.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 19; ++i) fields >> field;  // field 19 is the nice value
  EXPECT_EQ(field, "19");
  // Destroying the client must end the child and wait for it: the check follows at once and would
  // still see an unreaped process.
  access_.reset();
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(ExtractionEndToEnd, AMissingProgramDisablesExtractionForTheRun) {
  access_->ProgramPath = test::ProgramFolder() + "/noSuchExtractor";
  int error = -2;
  EXPECT_EQ(Extract(File("a.txt", "words"), &error), -1);
  // Extract starts from -2, so 0 shows that the failure was really reported through the callback
  // and not just left unset.
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(access_->Enabled());
  EXPECT_FALSE(access_->HasProcess());
}

}  // namespace
}  // namespace j8
