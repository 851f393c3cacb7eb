/*
 * Runs the client of the text-extraction process through whole requests with no real process,
 * database or clock. The fixture gives it a scripted launcher, a fake database and a host that
 * records log lines. A test starts a request, plays the process's replies by calling the client's
 * handlers, and then checks what reached the script, the database and the callbacks. A new process
 * has to announce itself before its request goes out, so most tests begin with a helper that does
 * both. Time moves only through the fake clock, and the tests ask IsBusy afterwards because that
 * call notices a passed deadline or a dead process.
 */
#include "scan/text_access.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "base/str_utils.h"
#include "extractor/protocol.h"
#include "scan/text_access_test_support.h"
#include "testing/fake_clock.h"

namespace j8 {
namespace {

namespace ex = j8::extract;
using namespace j8::test;

// Keeps log lines in memory as "category|text", so that a test can compare a whole line without
// knowing the time it was written.
class TLogHost : public TDefaultScanHost {
 public:
  // Only the first ": " is cut at, since the message has one of its own: a time followed by ":
  // TextAccess: Process created" is kept as "TextAccess|TextAccess: Process created".
  void WriteScanLog(const std::string& category, int, const std::string& line) override {
    // Drop the time of day before ": ".
    lines.push_back(category + "|" + line.substr(line.find(": ") + 2));
  }
  bool AppClosing() override { return closing; }
  std::vector<std::string> lines;
  bool closing = false;
  // Matches a whole line of the category TextAccess, not a part of one, so the expected text must
  // repeat the "TextAccess: " that the message itself begins with.
  bool Logged(const std::string& text) const {
    for (const std::string& l : lines)
      if (l == "TextAccess|" + text) return true;
    return false;
  }
};

// Every test gets a fresh client, script and database, so counts such as launches and kills start
// at zero and add up over one test only.
class TextAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetScanHost(&host_);
    access_.SetLauncher(std::make_unique<TScriptedLauncher>(script_));
    // Only id 100, the one the requests here pass, finds the fake database. Any other id gives
    // null, as for a database that is gone.
    access_.DatabaseFromId = [this](int id) -> ITextAccessDatabase* { return id == 100 ? &db_ : nullptr; };
    // This list travels with the request and also decides the indexable flag of archive members:
    // in.txt is listed, x.bin is not.
    access_.Extensions = [] { return std::string(".doc|.txt|"); };
  }
  // Runs before the fixture's members are destroyed, so the host pointer is taken back while host_
  // still exists.
  void TearDown() override { SetScanHost(nullptr); }

  // Starts a request and lets the process announce itself.
  void Start(const std::string& path = "/d/a.txt", int item = 7, bool archive = false) {
    // ASSERT_TRUE leaves only this helper when it fails; the calling test runs on.
    ASSERT_TRUE(access_.ExtractText(
        100, 0, 7, path, item, 1, [archive](const std::string&) { return archive; },
        [this](const std::string& p, int64_t size, bool indexable, int& num, TDateTime date) {
          members_.push_back(p + "|" + std::to_string(size) + "|" + (indexable ? "1" : "0"));
          member_dates_.push_back(date);
          // A number is used up even when the member is refused: one refused once is offered 50
          // first and 51 on the retry.
          num = next_member_item_++;
          return member_ok_;
        },
        [this](int item_num, int code) { errors_.emplace_back(item_num, code); }, false, true));
    // A new process announces itself once.
    if (script_.launches != launches_) access_.OnProcessInit(0, access_.ProcessId());
    // Remembers which launch has been announced. A second Start on the same process then skips the
    // announcement, while one after a kill, which brings a new launch, makes it again.
    launches_ = script_.launches;
  }
  // A request with only an error callback, before the process announced
  // itself.
  bool StartBare(const std::string& path, int item) {
    // The process is left unannounced, so the request is not sent until the test calls
    // OnProcessInit itself.
    return access_.ExtractText(
        100, 0, 7, path, item, 1, nullptr, nullptr,
        [this](int item_num, int code) { errors_.emplace_back(item_num, code); }, false, false);
  }
  // Passes no prepared payload, so the client has only the text itself to add.
  void Piece(const std::string& text) { access_.OnCopyData(ex::kCodeText, text); }
  void End() { access_.OnCopyData(ex::kCodeEndOfText, ""); }
  // The error code travels as reply data in the form PutU32 writes, not as the reply's own code.
  void Error(uint32_t code) {
    std::string data;
    ex::PutU32(data, code);
    access_.OnCopyData(ex::kCodeError, data);
  }

  testing::FakeClock clock_;
  TLogHost host_;
  TScript script_;
  TFakeTextDatabase db_;
  // Declared behind the clock, host, script and database, so it is destroyed before them. This
  // order matters because the scripted launcher and process hold a reference to script_.
  TTextAccess access_;
  // Pairs of item number and error code. Code 0 stands for a failure the process did not report
  // itself: a time-out, a crash, a refused request or a failed start.
  std::vector<std::pair<int, int>> errors_;
  std::vector<std::string> members_;
  std::vector<TDateTime> member_dates_;
  int next_member_item_ = 50;
  // False plays a requester that cannot take an archive member yet.
  bool member_ok_ = true;
  int launches_ = 0;
};

TEST_F(TextAccessTest, RequestIsSentWithItsCodeAndExtensionList) {
  Start("c:\\a.txt");
  EXPECT_TRUE(host_.Logged("TextAccess: Process created"));
  ASSERT_EQ(script_.requests.size(), 1u);
  EXPECT_EQ(script_.requests[0].first, ex::kCodeExtract);
  // The data is the path, a NUL, the extension list and a NUL: 8 + 1 + 10 + 1 = 20 bytes. The
  // length must be given, because a string built from the bare literal would stop at the first
  // NUL.
  EXPECT_EQ(script_.requests[0].second, std::string("c:\\a.txt\0.doc|.txt|\0", 20));
  // The first piece is asked for together with the request, before any reply has come.
  EXPECT_EQ(script_.Count(ex::kMsgNext), 1);
  EXPECT_TRUE(access_.IsBusy());

  // Plain-text mode, complemented file, no extension list.
  End();
  // Against Start, the sixth argument is 0 instead of 1 and the last two are true and false.
  // Together they change both the request code and the list, which is now sent as "*".
  ASSERT_TRUE(access_.ExtractText(100, 0, 7, "/x", 8, 0, nullptr, nullptr, nullptr, true, false));
  EXPECT_EQ(script_.requests[1].first, ex::kCodePlainText | ex::kCodeInvertedBit);
  EXPECT_EQ(script_.requests[1].second, std::string("/x\0*\0", 5));
  // The process outlives its request and takes the next one, so a second launch would be a
  // mistake.
  EXPECT_EQ(script_.launches, 1);
}

// The reader thread makes a longer piece's words ready; the client adds
// them when it hands on exactly those bytes (nothing carried), and the text
// itself otherwise. Short pieces are handed on as they are.
TEST_F(TextAccessTest, TheReaderThreadMakesLongerPiecesReady) {
  // Stands in for the scanner window's queue: what the sink passes on is kept here and then handed
  // to the client by the test.
  std::vector<TScannerMessage> replies;
  access_.SetReplySink([&](TScannerMessage m) { replies.push_back(std::move(m)); });
  access_.PrepareOffThread = true;
  Start();
  // The process's reader thread passes the replies on.
  auto reply = [&](const std::string& text) {
    TScannerMessage m;
    m.Msg = kWmCopyData;
    m.CopyDataCode = ex::kCodeText;
    m.CopyData = text;
    // Runs the sink on a thread of its own, as the real reader thread would. The join comes before
    // replies is read, so the vector needs no lock.
    std::thread([&] { script_.sink(std::move(m)); }).join();
    ASSERT_FALSE(replies.empty());
    // The payload goes back with the very text it was made from; the client decides whether it
    // still fits what it hands on.
    access_.OnCopyData(ex::kCodeText, replies.back().CopyData, replies.back().Payload);
  };
  // One word of 1500 bytes, long enough to be prepared, while "short " below is not.
  const std::string words(1500, 'a');
  reply(words + " tail");  // "tail" is carried
  reply(words + " ");      // behind the carry: not the prepared bytes
  reply("short ");
  End();
  // Shows on which thread PrepareText ran; the prepared flags checked below show that its result
  // was used.
  EXPECT_NE(db_.prepared_on, std::this_thread::get_id());
  // Three pieces make four adds, because the end of the text hands on the carry as the final one,
  // here an empty string.
  ASSERT_EQ(db_.adds.size(), 4u);
  const std::vector<std::pair<std::string, bool>> want = {
      {words, true}, {"tail" + words, false}, {"short", false}, {"", false}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(db_.adds[i].text, want[i].first) << i;
    EXPECT_EQ(db_.adds[i].prepared, want[i].second) << i;
  }
}

TEST_F(TextAccessTest, PiecesAreCutAtTheLastDelimiterAndTheRestCarried) {
  struct TCase {
    std::string piece;
    std::string handed;
    std::string carry;
  };
  // The delimiter at the cut belongs to neither side. In "alpha beta gamma" the last blank is at
  // offset 10, so take is 10 and rest is 11. Delimiters before the cut stay in the text:
  // "tab\tend\r\n" loses only its "\n".
  const TCase cases[] = {
      {"alpha beta gamma", "alpha beta", "gamma"},
      {"abcdef", "abcdef", ""},  // no delimiter: nothing is dropped
      {"one,two.", "one,two", ""},
      {"tab\tend\r\n", "tab\tend\r", ""},
      {"\xC3\xA9t\xC3\xA9 caf\xC3\xA9", "\xC3\xA9t\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const TCase& c : cases) {
    size_t take = 0, rest = 0;
    // The second argument is the length of the carry already held, which is zero for all of these
    // cases.
    CutTextPiece(c.piece, 0, take, rest);
    EXPECT_EQ(c.piece.substr(0, take), c.handed) << c.piece;
    EXPECT_EQ(c.piece.substr(rest), c.carry) << c.piece;
  }
  // Behind a carry only the room left counts, and a UTF-8 character is never
  // split when no delimiter falls in it.
  size_t take = 0, rest = 0;
  // A carry of kMaxPiece - 3 leaves room for 3 bytes. The third byte is the first half of the
  // second two-byte character, so the cut moves back to 2 and nothing is lost between take and
  // rest.
  CutTextPiece("\xC3\xA9\xC3\xA9", ex::kMaxPiece - 3, take, rest);
  EXPECT_EQ(take, 2u);
  EXPECT_EQ(rest, 2u);
  // Room for less than the first character: the piece waits whole.
  for (const size_t carry : {ex::kMaxPiece - 2, ex::kMaxPiece - 1}) {
    // The character takes 3 bytes and the room is 2, then 1. Taking nothing is right here: the
    // carry has to be handed on before the piece can be cut.
    CutTextPiece("\xE2\x82\xAC\xE2\x82\xAC", carry, take, rest);
    EXPECT_EQ(take, 0u) << carry;
    EXPECT_EQ(rest, 0u) << carry;
  }
}

TEST_F(TextAccessTest, TextReachesTheEngineAndTheCarryEndsTheItem) {
  Start();
  Piece("alpha beta gamma");
  ASSERT_EQ(db_.adds.size(), 1u);
  EXPECT_EQ(db_.adds[0].text, "alpha beta");
  EXPECT_FALSE(db_.adds[0].final_add);
  EXPECT_EQ(db_.adds[0].field, 7);
  EXPECT_EQ(db_.adds[0].item, 7);
  EXPECT_EQ(access_.CarryForTesting(), "gamma");
  // One was posted with the request and one after the piece was taken. The process sends its next
  // piece only when asked, so a missing one would stall the request.
  EXPECT_EQ(script_.Count(ex::kMsgNext), 2);
  End();
  ASSERT_EQ(db_.adds.size(), 2u);
  EXPECT_EQ(db_.adds[1].text, "gamma");
  EXPECT_TRUE(db_.adds[1].final_add);
  EXPECT_EQ(access_.Successes, 1);
  EXPECT_FALSE(access_.IsBusy());
  // The fake counts up on acquiring and down on releasing, so zero means that the calls were
  // balanced.
  EXPECT_EQ(db_.tokens, 0) << "every token is released";

  // A piece above 20480 bytes is ignored; so is a reply with no request.
  Start("/d/b.txt", 9);
  // One byte over the limit. The request stays open, and the End below still closes the item.
  Piece(std::string(ex::kMaxPiece + 1, 'a'));
  EXPECT_EQ(db_.adds.size(), 2u);
  End();
  Piece("late words ");
  // The third add is the empty final one made by End. The late words add nothing, since no request
  // is open any more.
  EXPECT_EQ(db_.adds.size(), 3u);
}

TEST_F(TextAccessTest, WithoutAWriteTokenTheTextIsHeldWithoutTimeOut) {
  Start();
  // AcquireWriteToken now fails, so the client has to keep the piece instead of adding it.
  db_.token_free = false;
  Piece("held words here");
  EXPECT_TRUE(db_.adds.empty());
  // A minute is far beyond the reply time-out. The delay here is the database's and not the
  // process's, so it must not count against the process.
  clock_.Advance(60000);
  EXPECT_TRUE(access_.IsBusy()) << "no time-out while holding";
  EXPECT_TRUE(errors_.empty());
  db_.token_free = true;
  // Tries the held text again, now that a token can be had.
  access_.FlushText();
  ASSERT_EQ(db_.adds.size(), 1u);
  // The held piece is cut like any other: "here" follows the last blank and is carried.
  EXPECT_EQ(db_.adds[0].text, "held words");
  EXPECT_TRUE(access_.IsBusy());
}

TEST_F(TextAccessTest, TextTheEngineRefusesMarksTheFileForRedo) {
  Start("/d/refused.txt");
  // A result other than 0 from AddMoreToIndex plays the engine's refusal.
  db_.result = 1;
  Piece("some words ");
  // The path is kept so that the file can be indexed again, and the request ends without waiting
  // for the rest of its text.
  EXPECT_EQ(access_.RedoPath, "/d/refused.txt");
  EXPECT_FALSE(access_.IsBusy()) << "the request is over";
}

TEST_F(TextAccessTest, ArchiveMembersBecomeItemsOfTheirOwn) {
  Start("/d/a.zip", 7, true);
  Piece("zip comment ");
  // 2005-07-04 15:05:08, 1234 bytes, a listed and an unlisted member.
  const uint32_t packed = (25u << 25) | (7u << 21) | (4u << 16) | (15u << 11) | (5u << 5) | 4u;
  // The archive's item has to be closed before the member gets its own, otherwise later text would
  // go to the wrong item.
  access_.OnCopyData(ex::kCodeMember, ex::MakeMemberData(packed, 1234, "/d/a.zip/in.txt"));
  ASSERT_EQ(members_.size(), 1u);
  EXPECT_EQ(members_[0], "/d/a.zip/in.txt|1234|1");
  // Day 36526 is 2000-01-01. The years 2000 to 2004 add 1827 days and 4 July another 184, which
  // gives 38537. The packed seconds count in twos, so 4 means 8 seconds.
  EXPECT_DOUBLE_EQ(member_dates_[0], 38537.0 + (15 * 3600 + 5 * 60 + 8) / 86400.0);
  ASSERT_EQ(db_.adds.size(), 2u);
  EXPECT_TRUE(db_.adds[1].final_add) << "the archive's own item is closed";
  EXPECT_EQ(db_.adds[1].item, 7);
  EXPECT_EQ(access_.CurrentPath(), "/d/a.zip/in.txt");
  Piece("member words ");
  // The number 50 came from the member callback; from here on text goes to that item and not to
  // the archive's item 7.
  EXPECT_EQ(db_.adds[2].item, 50);
  EXPECT_EQ(db_.adds[2].text, "member words");
  // An unlisted member is announced to the requester all the same, with the indexable flag 0.
  access_.OnCopyData(ex::kCodeMember, ex::MakeMemberData(packed, 1, "/d/a.zip/x.bin"));
  EXPECT_EQ(members_[1], "/d/a.zip/x.bin|1|0");
  End();
  // Only the member still open, number 51, is left for End to close; item 50 was closed when x.bin
  // was announced.
  EXPECT_EQ(db_.adds.back().item, 51);
  EXPECT_TRUE(db_.adds.back().final_add);
  EXPECT_EQ(access_.Successes, 1) << "one request";
  EXPECT_TRUE(access_.RedoPath.empty());
}

TEST_F(TextAccessTest, MembersOfWhatIsNoArchiveAreSkipped) {
  Start("/d/a.txt", 7, false);
  const int nexts = script_.Count(ex::kMsgNext);
  access_.OnCopyData(ex::kCodeMember, ex::MakeMemberData(0, 1, "/d/a.txt/m"));
  EXPECT_TRUE(members_.empty());
  // The skipped member is still answered with a request for the next piece, or the process would
  // wait for ever.
  EXPECT_EQ(script_.Count(ex::kMsgNext), nexts + 1);
  // A malformed announcement is skipped the same way.
  End();
  Start("/d/b.zip", 8, true);
  access_.OnCopyData(ex::kCodeMember, "short");
  EXPECT_TRUE(members_.empty());
}

TEST_F(TextAccessTest, AMemberTheRequesterCannotTakeYetStaysPending) {
  Start("/d/a.zip", 7, true);
  member_ok_ = false;
  access_.OnCopyData(ex::kCodeMember, ex::MakeMemberData(0, 3, "/d/a.zip/m.txt"));
  // The refused member is kept, and the request stays open with it.
  EXPECT_TRUE(access_.IsBusy());
  member_ok_ = true;
  // Offers the same member again, hence two entries in members_ for one announcement.
  access_.FlushText();
  EXPECT_EQ(members_.size(), 2u);
  EXPECT_EQ(access_.CurrentPath(), "/d/a.zip/m.txt");
  EXPECT_EQ(db_.adds.size(), 1u) << "the archive item was closed once";
}

TEST_F(TextAccessTest, ErrorCodesFailTheFileAndSomeRestartTheProcess) {
  struct TCase {
    uint32_t code;
    bool kills;
  };
  // Some codes fail only the file and leave the process running for the next one; the others also
  // end it. The numbers on both sides of a border, such as 7 and 8 or 977 and 978, fix where the
  // line runs.
  const TCase cases[] = {{5, false}, {7, false},  {8, true},   {18, true},
                         {40, true}, {960, true}, {977, true}, {978, false}};
  for (const TCase& c : cases) {
    // The script's counter runs on over the whole test, so each case compares with its value at
    // the start.
    const int kills = script_.kills;
    errors_.clear();
    Start("/d/e.doc", 11);
    Error(c.code);
    ASSERT_EQ(errors_.size(), 1u) << c.code;
    EXPECT_EQ(errors_[0], std::make_pair(11, static_cast<int>(c.code)));
    EXPECT_EQ(script_.kills - kills, c.kills ? 1 : 0) << c.code;
    if (c.kills) {
      EXPECT_TRUE(host_.Logged("TextAccess: Killing external process"));
    }
    EXPECT_FALSE(access_.IsBusy());
  }
  // One first launch and one after each of the five kills. Code 978 has to stay last: its Start is
  // what brings the process after the kill for 977.
  EXPECT_EQ(script_.launches, 1 + 5) << "every kill brings a new process at the next request";
}

TEST_F(TextAccessTest, RepliesWhileClosingOrOfAGoneDatabaseAreIgnored) {
  Start();
  host_.closing = true;
  // The reply counts as handled although its text is dropped.
  EXPECT_TRUE(access_.OnCopyData(ex::kCodeText, "words here "));
  EXPECT_TRUE(db_.adds.empty());
  host_.closing = false;
  // Plays a database closed while its file was still being read.
  access_.DatabaseFromId = [](int) -> ITextAccessDatabase* { return nullptr; };
  EXPECT_TRUE(access_.OnCopyData(ex::kCodeText, "words here "));
  EXPECT_TRUE(db_.adds.empty());
}

TEST_F(TextAccessTest, ATimeOutFailsTheFileAndEndsTheProcess) {
  access_.ReplyTimeoutMs = 1000;
  Start("/d/slow.doc", 12);
  // One millisecond short of the deadline; the next step takes it to 1001 ms.
  clock_.Advance(999);
  EXPECT_TRUE(access_.IsBusy());
  clock_.Advance(2);
  EXPECT_FALSE(access_.IsBusy());
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{12, 0}}));
  // Paths do not stand in the log as they are but in the form Rot13Wrap gives them.
  EXPECT_TRUE(host_.Logged("TextAccess: Process died while parsing \"" + Rot13Wrap("/d/slow.doc") + "\""));
  EXPECT_EQ(script_.kills, 1);
  EXPECT_EQ(access_.Failures, 1);
  // A process that did announce itself and then hung costs one file only. Silence before the
  // announcement disables the client, as a later test shows.
  EXPECT_TRUE(access_.Enabled());
  // A process that dies is noticed at once, without waiting for the deadline.
  Start("/d/crash.doc", 13);
  // Set after Start, because a launch clears the flag.
  script_.died = true;
  EXPECT_FALSE(access_.IsBusy());
  EXPECT_EQ(errors_.back(), std::make_pair(13, 0));
  EXPECT_EQ(script_.launches, 2);
}

TEST_F(TextAccessTest, AProcessWaitingForAProcessorIsWaitedForUntilItsProcessorBudgetIsUsed) {
  // Under load the idle-priority process may get no processor for longer
  // than the reply time-out: while it is runnable and has used less than its
  // processor budget since it was asked, the client waits on.
  access_.ReplyTimeoutMs = 1000;
  access_.ReplyCpuBudgetMs = 500;
  script_.activity_known = true;
  script_.runnable = true;
  script_.cpu_ms = 100;
  Start("/d/big.pdf", 12);
  // Five times the reply time-out, but the process is runnable and has used none of its 500 ms
  // since it was asked.
  clock_.Advance(5000);
  EXPECT_TRUE(access_.IsBusy());
  // A piece resets the count: the budget is per reply.
  script_.cpu_ms = 550;
  Piece("first words ");
  clock_.Advance(1001);
  // The piece arrived at 550 ms of processor time, so 1000 means 450 used and the wait goes on.
  // Counted from the first request it would be 900, already past the budget.
  script_.cpu_ms = 1000;
  EXPECT_TRUE(access_.IsBusy());
  // Past the budget (its own processor limit has failed to end it).
  script_.cpu_ms = 1051;
  // At 1051 ms the process has used 501 since the last piece, one more than its budget, and the
  // time-out now applies.
  clock_.Advance(1001);
  EXPECT_FALSE(access_.IsBusy());
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{12, 0}}));
  EXPECT_EQ(script_.kills, 1);

  // A process asleep past the deadline is stuck, whatever its budget.
  errors_.clear();
  script_.cpu_ms = 0;
  Start("/d/stuck.pdf", 13);
  // Being asleep alone decides here, as no processor time has been used at all.
  script_.runnable = false;
  clock_.Advance(1001);
  EXPECT_FALSE(access_.IsBusy());
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{13, 0}}));
}

TEST_F(TextAccessTest, EachFailureNamesTheFileAndItsCause) {
  struct TCase {
    const char* path;
    std::function<void()> fail;
    std::string cause;
  };
  // The causes are stored as functions and run only after Start, since each needs an open request
  // to fail.
  const TCase cases[] = {
      {"/d/bad.xls", [this] { Error(13); }, "the document is damaged or truncated"},
      {"/d/loop.pdf", [this] { Error(961); }, "the document used up its processor time"},
      {"/d/hang.doc",
       [this] {
         // Goes by the client's default time-out, which the expected text states as 20 s; changing
         // that default changes the message.
         clock_.Advance(static_cast<uint64_t>(access_.ReplyTimeoutMs) + 1);
         access_.IsBusy();
       },
       "the extraction process gave no answer within 20 s and was ended"},
      {"/d/crash.doc",
       [this] {
         script_.died = true;
         access_.IsBusy();
       },
       "the extraction process ended while reading it"},
  };
  for (const TCase& c : cases) {
    errors_.clear();
    Start(c.path, 11);
    c.fail();
    ASSERT_EQ(errors_.size(), 1u) << c.path;
    EXPECT_EQ(access_.LastFailure(), "for \"" + Rot13Wrap(c.path) + "\": " + c.cause);
  }
  EXPECT_TRUE(host_.Logged("TextAccess: Process reports error 13 for \"" + Rot13Wrap("/d/bad.xls") +
                           "\": the document is damaged or truncated"));
  // A request refused while another is open says so.
  Start("/d/open.txt", 12);
  EXPECT_FALSE(access_.ExtractText(100, 0, 7, "/d/second.txt", 13, 1, nullptr, nullptr, nullptr, false, true));
  // The last failure names the refused file, not the one whose text is still awaited.
  EXPECT_EQ(access_.LastFailure(),
            "for \"" + Rot13Wrap("/d/second.txt") + "\": another file's text is still awaited");
}

TEST_F(TextAccessTest, AProcessThatNeverAnnouncesItselfDisablesTheClient) {
  access_.ReplyTimeoutMs = 1000;
  ASSERT_TRUE(StartBare("/d/a.txt", 3));
  clock_.Advance(1001);
  EXPECT_FALSE(access_.IsBusy());
  // A process that never announces itself is taken as unusable, so no further one is started for
  // later files.
  EXPECT_FALSE(access_.Enabled());
  EXPECT_TRUE(host_.Logged("TextAccess: Process did not respond with TSP_INIT"));
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{3, 0}}));
  EXPECT_EQ(script_.kills, 1) << "the silent child is ended too";
  // Later requests are refused at once instead of costing a time-out each.
  EXPECT_FALSE(access_.ExtractText(100, 0, 7, "/d/b.txt", 4, 1, nullptr, nullptr, nullptr, false, false));
}

TEST_F(TextAccessTest, AProcessStillStartingOnABusyProcessorIsWaitedFor) {
  access_.ReplyTimeoutMs = 1000;
  script_.activity_known = true;
  script_.runnable = true;
  ASSERT_TRUE(StartBare("/d/a.txt", 3));
  clock_.Advance(5000);
  EXPECT_TRUE(access_.IsBusy());
  EXPECT_TRUE(access_.Enabled());
  // It announces itself at last, and the request goes out.
  access_.OnProcessInit(0, access_.ProcessId());
  // The request was held back until the announcement, so none had been recorded before.
  EXPECT_EQ(script_.requests.size(), 1u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(TextAccessTest, RefusedRequestsAndFailedStarts) {
  Start();
  const int failures = access_.Failures;
  EXPECT_FALSE(access_.ExtractText(100, 0, 7, "/d/b.txt", 8, 1, nullptr, nullptr, nullptr, false, false))
      << "one request at a time";
  // A refusal because of an open request counts as a failure too.
  EXPECT_EQ(access_.Failures, failures + 1);

  // The process takes no request: killed, the file fails.
  End();
  // SendRequest answers 1 when the process takes the request; 0 plays one that does not.
  script_.answer = 0;
  errors_.clear();
  EXPECT_FALSE(access_.ExtractText(
      100, 0, 7, "/d/c.txt", 9, 1, nullptr, nullptr,
      [this](int item, int code) { errors_.emplace_back(item, code); }, false, false));
  EXPECT_TRUE(host_.Logged("TextAccess: SendMessage returned 0"));
  EXPECT_EQ(script_.kills, 1);
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{9, 0}}));

  // Sent without waiting: the first piece is asked for behind the request;
  // the refusal arrives later, ends the process and fails the file, and a
  // reply still queued from the ended process changes nothing.
  script_.answer = 1;
  // From here on the script records requests through SendRequestNoWait, which leaves waited_sends
  // alone.
  script_.no_wait = true;
  errors_.clear();
  Start("/d/d.txt", 10);
  const int waited = script_.waited_sends;
  const int nexts = script_.Count(ex::kMsgNext);
  // Answer 1 means the request was taken: nothing is ended and the request stays open.
  access_.OnRequestAnswer(1);
  EXPECT_EQ(script_.kills, 1);
  ASSERT_TRUE(access_.IsBusy());
  access_.OnRequestAnswer(0);
  EXPECT_EQ(script_.kills, 2);
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{10, 0}}));
  EXPECT_FALSE(access_.IsBusy());
  // No new process is started on the spot; the next request does that.
  EXPECT_FALSE(access_.HasProcess());
  Piece("stale words here ");
  // Item 7 left adds behind earlier in this test, so the check looks at the last item and not at
  // an empty list.
  EXPECT_TRUE(db_.adds.empty() || db_.adds.back().item != 10);
  Start("/d/e.txt", 11);
  EXPECT_EQ(script_.waited_sends, waited) << "no request waits for its answer";
  EXPECT_EQ(script_.Count(ex::kMsgNext), nexts + 1);
  Piece("words of e ");
  End();
  ASSERT_FALSE(db_.adds.empty());
  EXPECT_EQ(db_.adds.back().item, 11);
  EXPECT_TRUE(db_.adds.back().final_add);

  // The program cannot be started: disabled for the run.
  TTextAccess other;
  script_.refuse_launch = true;
  other.SetLauncher(std::make_unique<TScriptedLauncher>(script_));
  errors_.clear();
  // The failure is known before ExtractText returns, so the error callback has already run by
  // then.
  EXPECT_FALSE(other.ExtractText(
      100, 0, 7, "/d/a.txt", 5, 1, nullptr, nullptr,
      [this](int item, int code) { errors_.emplace_back(item, code); }, false, false));
  EXPECT_FALSE(other.Enabled());
  EXPECT_EQ(other.Failures, 1);
  EXPECT_TRUE(host_.Logged("TextAccess: Could not create process: No such file or directory"));
  EXPECT_EQ(errors_, (std::vector<std::pair<int, int>>{{5, 0}}));
}

TEST_F(TextAccessTest, SwitchingOwnersAbandonsTheOtherOwnersRequest) {
  std::vector<std::string> abandoned;
  access_.AbandonCallbacks[0] = [&](int item, const std::string& path) {
    abandoned.push_back(std::to_string(item) + " " + path);
  };
  Start("/d/a.txt", 21);
  // Requests belong to owner 0 until another is chosen, so this switch changes nothing.
  access_.SwitchOwner(0);
  EXPECT_TRUE(abandoned.empty()) << "same owner";
  access_.SwitchOwner(3);
  // The owner being left hears of it through its own callback, with the item and path it needs to
  // ask again.
  EXPECT_EQ(abandoned, std::vector<std::string>{"21 /d/a.txt"});
  EXPECT_FALSE(access_.IsBusy());
  EXPECT_TRUE(access_.CurrentPath().empty());
}

TEST_F(TextAccessTest, AbortAndStaleRepliesOfAnEndedProcess) {
  Start();
  access_.Abort();
  // Aborting posts a message and does not kill the process, which can then serve the next request.
  EXPECT_EQ(script_.Count(ex::kMsgAbort), 1);
  EXPECT_FALSE(access_.IsBusy());

  // After a kill, replies still queued from the old process are dropped until
  // the new one announces itself; an announcement by another id is ignored.
  Start("/d/e.doc", 11);
  // Code 960 is one of those that end the process, so the next request starts a new one.
  Error(960);
  // Called directly and not through Start, which would announce the new process at once and leave
  // no time for a stale reply.
  ASSERT_TRUE(access_.ExtractText(100, 0, 7, "/d/f.txt", 12, 1, nullptr, nullptr, nullptr, false, false));
  Piece("stale words ");
  EXPECT_TRUE(db_.adds.empty());
  // The second launch has id 1002, the script's base of 1000 plus the launch count, so 4242
  // matches no process of this client.
  access_.OnProcessInit(0, 4242);
  EXPECT_EQ(script_.requests.size(), 2u);
  access_.OnProcessInit(0, access_.ProcessId());
  EXPECT_EQ(script_.requests.size(), 3u);
  Piece("fresh words ");
  ASSERT_EQ(db_.adds.size(), 1u);
  EXPECT_EQ(db_.adds[0].item, 12);
}

TEST_F(TextAccessTest, AnyReplyTheProcessSendsIsSurvived) {
  // A bounded run of random replies: whatever arrives, the client keeps its
  // buffers within one piece and ends every request it starts.
  uint32_t seed = 2024;
  // A fixed seed and unsigned arithmetic, which wraps, give the same replies on every run, so a
  // failure can be repeated.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const uint32_t codes[] = {ex::kCodeText, ex::kCodeMember, ex::kCodeError, ex::kCodeEndOfText, 129, 300};
  for (int round = 0; round < 300; ++round) {
    if (!access_.IsBusy()) Start("/d/r.zip", round, true);
    // About one reply in 300 is 1 to 100 bytes over the limit; the others have 0 to 599 bytes.
    std::string data(next() % 300 == 0 ? ex::kMaxPiece + 1 + next() % 100 : next() % 600, '\0');
    // Takes the top byte, since the low bits of such a generator repeat after a short cycle.
    for (char& c : data) c = static_cast<char>(next() >> 24);
    access_.OnCopyData(codes[next() % 6], data);
    EXPECT_LE(access_.CarryForTesting().size(), ex::kMaxPiece);
    if (next() % 5 == 0) End();
  }
  for (const TAdd& a : db_.adds) EXPECT_LE(a.text.size(), ex::kMaxPiece);
  EXPECT_EQ(db_.tokens, 0);
}

TEST(PackedDateToDateTime, ClampsPartsAndRejectsImpossibleDates) {
  const auto pack = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
    // Years count from 1980 and seconds in twos, so the last argument is half the seconds.
    return ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | s2;
  };
  EXPECT_DOUBLE_EQ(PackedDateToDateTime(pack(2000, 1, 1, 0, 0, 0)), 36526.0);
  // These are the largest values the bit fields hold: hour 31, minute 63 and 62 seconds. Each is
  // cut to its limit, giving 23:59:59.
  EXPECT_DOUBLE_EQ(PackedDateToDateTime(pack(2000, 1, 1, 31, 63, 31)),
                   36526.0 + (23 * 3600 + 59 * 60 + 59) / 86400.0);
  // 1 December 2000 is 335 days after 1 January in a leap year: 36526 + 335 = 36861.
  EXPECT_DOUBLE_EQ(PackedDateToDateTime(pack(2000, 15, 1, 0, 0, 0)), 36861.0) << "month 15 reads as 12";
  // 2001 is no leap year. A day the month lacks gives 0 and does not roll over into March.
  EXPECT_EQ(PackedDateToDateTime(pack(2001, 2, 29, 0, 0, 0)), 0.0);
  // Too large a month is cut to 12, but month 0 is not raised to 1.
  EXPECT_EQ(PackedDateToDateTime(pack(2000, 0, 1, 0, 0, 0)), 0.0);
  EXPECT_EQ(PackedDateToDateTime(0), 0.0);
}

}  // namespace
}  // namespace j8
