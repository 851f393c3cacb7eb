// Bad input: each message is read as far as it is sound, the cut is logged,
// and nothing is written outside the temporary folder. (Their time and
// memory are measured by bench/mail_indexing_bench.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/temp_file.h"
#include "base/zip_reader.h"
#include "extractor/test_documents.h"
#include "mail/attachments.h"
#include "mail/email_message.h"
#include "mail/email_scanner.h"
#include "mail/mime_message.h"
#include "services/identity.h"
#include "testing/sandbox.h"
#include "testing/zip_bomb.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;

// DataPath and the attachment queue are process-wide. SetUp therefore points DataPath into the
// sandbox, where Log() finds the scan log, and TearDown empties the queue and puts the saved path
// back.
class BadInputTest : public j8::testing::SandboxTest {
 protected:
  void SetUp() override {
    saved_ = DataPath;
    DataPath = (sandbox_.Root() / "data").string();
    fs::create_directories(DataPath);
  }
  void TearDown() override {
    ClearAttachmentQueue();
    DataPath = saved_;
  }
  // A log that was not written reads as an empty string, so a test's search for its line then
  // fails with npos.
  std::string Log() {
    std::ifstream in(DataPath + "/emailscan.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // weakly_canonical resolves "..", "." and links even when the last parts of the path do not
  // exist, so a climbing path is compared by where it really leads.
  static bool Inside(const std::string& path, const std::string& folder) {
    const std::string p = fs::weakly_canonical(path).string(), f = fs::weakly_canonical(folder).string();
    return p.compare(0, f.size(), f) == 0;
  }
  std::string saved_;
};

TEST_F(BadInputTest, AHundredMegabyteMessageIsReadWhole) {
  std::string m =
      "From: a@x\nSubject: big\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nthe small body\n--b\n"
      "Content-Type: application/octet-stream; name=big.bin\nContent-Transfer-Encoding: base64\n\n";
  // 76 base64 characters carry 76 / 4 * 3 = 57 bytes, which gives the decoded size expected below.
  // The loop adds about 1.36 million such lines, and no closing boundary follows them, so the part
  // runs to the end of the message.
  const std::string line = std::string(76, 'A') + "\n";
  size_t lines = 0;
  for (; m.size() < 100u * 1024 * 1024; ++lines) m += line;
  TEmailMessage e(true);
  FillEmailFromRawMessage(e, m);
  EXPECT_EQ(e.Body, "the small body");
  ASSERT_EQ(e.Mime->Attachments.size(), 1u);
  e.Mime->Attachments[0]->Decode();
  EXPECT_EQ(e.Mime->Attachments[0]->DecodedBody.size(), lines * 57);
  EXPECT_NE(Log().find("MIME: a message of 100 MB"), std::string::npos);
}

TEST_F(BadInputTest, DeepNestingIsCutAndLogged) {
  std::string m = "From: a@x\nSubject: deep\n";
  // Each level holds just the header of the next one, so the number of parts read grows with the
  // depth reached and shows where the reading was cut.
  for (int i = 0; i < 10000; ++i)
    m += "Content-Type: multipart/mixed; boundary=\"l" + std::to_string(i) + "\"\n\n--l" + std::to_string(i) + "\n";
  m += "Content-Type: text/plain\n\ndeepest\n";
  TEmailMessage e(true);
  FillEmailFromRawMessage(e, m);
  EXPECT_EQ(e.Subject, "deep");
  EXPECT_LE(e.Mime->PartCount, kMaxMimeDepth + 1);
  EXPECT_NE(Log().find("nested deeper than 64 levels"), std::string::npos);
}

TEST_F(BadInputTest, ManyPartsAreCutAndLogged) {
  std::string m = "Subject: parts\nContent-Type: multipart/mixed; boundary=p\n\n";
  // Fifty parts over the cap make the cap, not the end of the input, decide PartCount.
  for (int i = 0; i < kMaxMimeParts + 50; ++i) m += "--p\nContent-Type: text/plain; name=a.txt\n\nx\n";
  TMailMessage2000 mime;
  mime.LoadMessage(m);
  EXPECT_EQ(mime.PartCount, kMaxMimeParts);
  EXPECT_NE(Log().find("more than 10000 parts"), std::string::npos);
}

TEST_F(BadInputTest, GarbageBase64AndUnknownCharsetsGiveWhatIsSound) {
  std::string garbage;
  // 7919 is odd, so a run of 256 steps meets each byte value once. The body is thus sure to hold
  // base64 characters as well as others that must be skipped.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919) % 256);
  TEmailMessage e(true);
  FillEmailFromRawMessage(e,
                          "Subject: =?x-klingon?Q?qapla=E9?=\nContent-Type: text/plain; charset=x-klingon\n"
                          "Content-Transfer-Encoding: base64\n\n" +
                              garbage);
  // Only the ASCII letters are checked, since what =E9 becomes in an unknown character set is left
  // open.
  EXPECT_EQ(e.Subject.substr(0, 5), "qapla");
  EXPECT_LE(e.Body.size(), garbage.size());
  EXPECT_NE(Log().find("unknown character set"), std::string::npos);
  EXPECT_NE(Log().find("characters that are not base64 skipped"), std::string::npos);
}

TEST_F(BadInputTest, AttachmentNamesNeverLeaveTheTempFolder) {
  const std::string temp = GetTempFolder();
  TEmailMessage e(true);
  FillEmailFromRawMessage(e,
                          "Subject: names\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\n"
                          "--b\nContent-Type: text/plain; name=\"../../escape.txt\"\n\nfirst\n"
                          "--b\nContent-Type: text/plain; name=\"..\"\n\nsecond\n"
                          "--b\nContent-Type: text/plain; name*=utf-8''%2E%2E%2F%00x.txt\n\nthird\n--b--\n");
  bool skipped = false;
  std::string names;
  QueueMessageAttachments(e, skipped, names);
  EXPECT_TRUE(e.AttachmentsDone);
  // Each separator becomes "_", a name of dots alone becomes "_", and the third name, which
  // decodes to "../", a zero byte and "x.txt", has both the slash and the zero byte replaced.
  EXPECT_EQ(names, ".._.._escape.txt,_,..__x.txt");
  ASSERT_EQ(AttachmentQueueLength(), 3u);
  EXPECT_FALSE(fs::exists(fs::path(temp) / ".." / ".." / "escape.txt"));
}

TEST_F(BadInputTest, ZipMembersAndBombsStayBounded) {
  const std::string folder = (sandbox_.Root() / "out").string();
  fs::create_directories(folder);
  const std::string zip = (sandbox_.Root() / "evil.zip").string();
  extract::test::WriteFile(zip, extract::test::MakeArchive({{"../../x", "climbed"}, {"a/./../y", "why"}, {"..", "z"}}));
  std::string out;
  UnzipFile(zip, folder, false, true, out);
  EXPECT_EQ(fs::path(out).filename(), "y");
  EXPECT_TRUE(fs::exists(folder + "/x"));
  // The first member would land one level above the output folder if one of its two ".." were
  // followed, and two levels above if both were. Both places are checked.
  EXPECT_FALSE(fs::exists(sandbox_.Root() / "x"));
  EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "x"));
  UnzipFile(zip, "x", false, false, out);
  EXPECT_TRUE(Inside(out, GetTempFolder())) << out;
  fs::remove(out);

  // 4 GB of zeros declared as such, and 64 MB declared as 1 MB.
  for (const auto& [size, declared] : {std::pair<uint64_t, uint64_t>{4000ull << 20, 0}, {64ull << 20, 1u << 20}}) {
    const std::string bomb = (sandbox_.Root() / "bomb.zip").string();
    const std::string bytes = j8::testing::MakeZipBomb(size, declared);
    EXPECT_LT(bytes.size(), 5u << 20);
    extract::test::WriteFile(bomb, bytes);
    UnzipFile(bomb, "zeros.txt", true, false, out);
    // A refused member leaves neither a path in out, which still held the earlier one, nor a
    // partly written file.
    EXPECT_EQ(out, "");
    EXPECT_FALSE(fs::exists(GetTempFolder() + "zeros.txt"));
  }
}

}  // namespace
}  // namespace j8
