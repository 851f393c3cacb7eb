/*
 * Runs the extractor's server on a thread of its own at one end of a local packet socket, while
 * each test writes requests at the other end and checks the frames that come back. The exchange
 * goes in lockstep: a request is answered once, and then each "next" brings exactly one frame. A
 * test must therefore read every reply before it sends again, or all later reads are one frame
 * behind. Documents are built in memory, written to the sandbox folder and named to the server by
 * path.
 */
#include "extractor/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "extractor/protocol.h"
#include "extractor/test_documents.h"
#include "testing/sandbox.h"

namespace j8::extract {
namespace {

// The server on one end of a socketpair, run on its own thread; the test
// plays the program on the other end.
class ServerTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
    // A server that stops answering fails the test instead of hanging it.
    timeval tv{10, 0};
    ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The thread alone writes exit_status_, so the test may read it only after joining.
    server_ = std::thread([this] { exit_status_ = TExtractorServer(fds_[1]).Run(); });
    // Run announces itself before it reads anything; left unread, this frame would be taken for
    // the answer to the first request.
    const Frame init = Read();
    ASSERT_EQ(init.msg, kMsgInit);
  }
  // The shutdown comes first because the server may be blocked in a read: it then sees the channel
  // closed and Run returns. Without it the join would wait forever. The descriptors are closed
  // last, as the server uses fds_[1] until it ends.
  void TearDown() override {
    ::shutdown(fds_[0], SHUT_RDWR);
    server_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  // A failed read marks the test as failed but still returns a frame, so the caller's own checks
  // run on a frame that was not filled from a packet.
  Frame Read() {
    Frame f;
    EXPECT_EQ(ReadFrame(fds_[0], f), ReadStatus::Ok);
    return f;
  }
  // Sends a request; answers the server's answer code.
  uint32_t Request(const std::string& path, uint32_t code = kCodeExtract, const std::string& list = "*") {
    EXPECT_TRUE(WriteFrame(fds_[0], kMsgCopyData, code, MakeRequestData(path, list)));
    const Frame answer = Read();
    EXPECT_EQ(answer.msg, kMsgAnswer);
    return answer.code;
  }
  Frame Next() {
    EXPECT_TRUE(WriteFrame(fds_[0], kMsgNext, 0));
    return Read();
  }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (sandbox_.Root() / name).string();
    test::WriteFile(path, bytes);
    return path;
  }

  int fds_[2] = {-1, -1};
  std::thread server_;
  // Starts at -1 so that the 0 returned by Run can be told from a thread that never finished.
  int exit_status_ = -1;
};

TEST_F(ServerTest, TextComesInPiecesThenTheEnd) {
  std::string text;
  // Numbered words make a lost, repeated or swapped piece show up in the joined text. The loop
  // stops by size, not by count, and uses no control bytes, which the server would turn into
  // blanks.
  for (int i = 0; text.size() < 45000; ++i) text += "w" + std::to_string(i) + " ";
  const std::string path = File("long.txt", text);
  EXPECT_EQ(Request(path), 1u);
  std::string joined;
  for (;;) {
    const Frame f = Next();
    ASSERT_EQ(f.msg, kMsgCopyData);
    if (f.code != kCodeText) {
      EXPECT_EQ(f.code, kCodeEndOfText);
      break;
    }
    EXPECT_LE(f.data.size(), kMaxPiece);
    joined += f.data;
  }
  EXPECT_EQ(joined, text);
}

TEST_F(ServerTest, ArchiveMembersAreAnnouncedWithTextOnlyForListedExtensions) {
  const std::string zip = File("pack.zip", test::MakeArchive({{"a.txt", "alpha"}, {"b.doc", "beta"}}));
  EXPECT_EQ(Request(zip, kCodeExtract, ".txt|"), 1u);
  Frame f = Next();
  ASSERT_EQ(f.code, kCodeMember);
  // A member's data is two 32-bit numbers, the date at 0 and the size at 4, then the full path
  // from byte 8 with a closing NUL.
  EXPECT_EQ(f.data.substr(8), zip + "/a.txt" + std::string(1, '\0'));
  EXPECT_EQ(GetU32(f.data, 4), 5u);
  EXPECT_EQ(GetU32(f.data, 0), PackDateTime(1700000000));
  f = Next();
  EXPECT_EQ(f.code, kCodeText);
  EXPECT_EQ(f.data, "alpha");
  // "b.doc" is not in the list, so its announcement stands alone and the following "next" finds
  // neither text nor a further member.
  f = Next();
  ASSERT_EQ(f.code, kCodeMember);
  EXPECT_EQ(f.data.substr(8), zip + "/b.doc" + std::string(1, '\0'));
  EXPECT_EQ(Next().code, kCodeEndOfText);
}

TEST_F(ServerTest, OnlyRealArchivesHaveMembersAndDamageIsReportedAfterThem) {
  // The replies to a request, one line each: "member NAME", "text TEXT",
  // "error CODE" or "end".
  auto replies = [&](const std::string& path) {
    std::vector<std::string> out;
    EXPECT_EQ(Request(path, kCodeExtract, ".txt|"), 1u);
    // The bound turns a server that never ends a document into a wrong list instead of an endless
    // loop.
    for (int i = 0; i < 20; ++i) {
      const Frame f = Next();
      if (f.code == kCodeMember) {
        // Skips the 8 bytes of numbers, the path and its slash, and leaves off the closing NUL.
        // For "/t/box.tgz" (10 bytes) and "in.txt" the data has 26 bytes: the name starts at 19
        // and is 26 - 8 - 10 - 2 = 6 long.
        out.push_back("member " + f.data.substr(8 + path.size() + 1, f.data.size() - 8 - path.size() - 2));
      } else if (f.code == kCodeText) {
        out.push_back("text " + f.data);
      } else {
        out.push_back(f.code == kCodeError ? "error " + std::to_string(GetU32(f.data, 0)) : "end");
        break;
      }
    }
    return out;
  };
  using Lines = std::vector<std::string>;
  const std::string noise = test::Noise(3000);
  const std::pair<std::string, Lines> cases[] = {
      // A compressed file is its content, by the name without ".gz"; one
      // that holds no text (a list of words is no archive either) gives none.
      {File("notes.txt.gz", test::MakeArchive({{"x", "compressed words"}}, "raw", "gzip")),
       {"text compressed words", "end"}},
      {File("words.gz", test::MakeArchive({{"x", "alpha\nbeta\ngamma\n"}}, "raw", "gzip")),
       {"text alpha\nbeta\ngamma\n", "end"}},
      {File("blob.bin.gz", test::MakeArchive({{"x", std::string("\0\1\2", 3) + noise}}, "raw", "gzip")),
       {"end"}},
      {File("box.tgz", test::MakeArchive({{"in.txt", "tarred"}}, "tar", "gzip")),
       {"member in.txt", "text tarred", "end"}},
      // The members read before the damage keep their text.
      {File("damaged.zip", test::MakeDamagedArchive("zip", "before")),
       {"member first.txt", "text before", "member second.txt", "error 13"}},
      {File("damaged.tar", test::MakeDamagedArchive("tar", "before")),
       {"member first.txt", "text before", "member second.txt", "error 13"}},
      {File("garbage.zip", "PK\x03\x04 and nothing of a zip"), {"error 13"}},
      {File("noslides.pptx", test::MakeSlidelessPptx()), {"end"}},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(replies(path), want) << path;
}

TEST_F(ServerTest, MemberWithAPathTooLongToAnnounceIsPassedOver) {
  // The long name is over kMaxMemberPath, so OnNext steps past that member without loading its
  // text; the first frame must already be "b.txt", and "lost" must never appear.
  const std::string tar = File(
      "long.tar", test::MakeArchive({{std::string(20000, 'n') + ".txt", "lost"}, {"b.txt", "beta"}}, "tar"));
  EXPECT_EQ(Request(tar), 1u);
  Frame f = Next();
  ASSERT_EQ(f.code, kCodeMember);
  EXPECT_EQ(f.data.substr(8), tar + "/b.txt" + std::string(1, '\0'));
  f = Next();
  EXPECT_EQ(f.code, kCodeText);
  EXPECT_EQ(f.data, "beta");
  EXPECT_EQ(Next().code, kCodeEndOfText);
}

TEST_F(ServerTest, RequestsThatFailAnswerWithAnErrorCode) {
  struct TCase {
    const char* name;
    std::string request_data;
    uint32_t error;
  };
  const std::string unsupported = File("blob.bin", std::string("\0\1\2\3", 4));
  // A file swapped for a link after the walker saw it is not followed.
  const std::string link = (sandbox_.Root() / "swapped.txt").string();
  ASSERT_EQ(::symlink(File("target.txt", "linked words").c_str(), link.c_str()), 0);
  const TCase cases[] = {
      {"missing file", MakeRequestData((sandbox_.Root() / "none.txt").string(), "*"), kErrOpen},
      {"a folder", MakeRequestData(sandbox_.Root().string(), "*"), kErrOpen},
      {"a symbolic link", MakeRequestData(link, "*"), kErrOpen},
      {"no extension list", std::string("/x.txt"), kErrBadRequest},
      {"binary without a filter", MakeRequestData(unsupported, "*"), kErrUnsupported},
      {"damaged pdf", MakeRequestData(File("bad.pdf", "%PDF-1.4 broken"), "*"), kErrCorrupt},
  };
  for (const TCase& c : cases) {
    ASSERT_TRUE(WriteFrame(fds_[0], kMsgCopyData, kCodeExtract, c.request_data));
    // Even a malformed request is answered with 1: the server keeps the error and reports it on
    // the first "next".
    EXPECT_EQ(Read().code, 1u) << c.name;
    const Frame f = Next();
    EXPECT_EQ(f.code, kCodeError) << c.name;
    EXPECT_EQ(GetU32(f.data, 0), c.error) << c.name;
    // The request is over: a further "next" just ends.
    EXPECT_EQ(Next().code, kCodeEndOfText) << c.name;
  }
}

TEST_F(ServerTest, InvertedFilesAndPlainTextMode) {
  std::string inverted = "secret inverted words";
  // Flipping all bits twice gives the byte back, so the server restores the text with the same
  // operation: 's' is 0x73, stored as 0x8C.
  for (char& c : inverted) c = static_cast<char>(~static_cast<unsigned char>(c));
  EXPECT_EQ(Request(File("att.tmp", inverted), kCodeExtract | kCodeInvertedBit), 1u);
  EXPECT_EQ(Next().data, "secret inverted words");
  // Plain-text mode ignores what the name says.
  EXPECT_EQ(Request(File("notes.pdf", "not really a pdf"), kCodePlainText), 1u);
  EXPECT_EQ(Next().data, "not really a pdf");
}

TEST_F(ServerTest, AbortDropsTheFileAndCloseEndsTheServer) {
  EXPECT_EQ(Request(File("a.txt", "one two")), 1u);
  ASSERT_TRUE(WriteFrame(fds_[0], kMsgAbort, 0));
  // An abort has no reply of its own, so this read belongs to the "next", which finds no active
  // request.
  EXPECT_EQ(Next().code, kCodeEndOfText);
  // A packet with a wrong length field is dropped; the server goes on.
  const std::string bad = std::string("\x4A\0\0\0\0\1\0\0\xFF\0\0\0", 12);
  // The packet goes out whole and the socket keeps packet boundaries, so it cannot spill into the
  // next request. The server skips it without a reply; any reply would be read as the answer to
  // "b.txt".
  ASSERT_EQ(::send(fds_[0], bad.data(), bad.size(), 0), 12);
  EXPECT_EQ(Request(File("b.txt", "three")), 1u);
  EXPECT_EQ(Next().data, "three");
  ASSERT_TRUE(WriteFrame(fds_[0], kMsgClose, 0));
  server_.join();
  EXPECT_EQ(exit_status_, 0);
  // TearDown joins server_ again, and joining a thread that was already joined throws, so an empty
  // one takes its place.
  server_ = std::thread([] {});
}

}  // namespace
}  // namespace j8::extract
