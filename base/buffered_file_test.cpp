/*
 * Checks the buffered file and its line source on real files in a sandbox, with a recording layer
 * between them and the POSIX file system. The layer logs the offset and size of each transfer, so
 * tests can assert how the buffer loads and writes as well as which bytes come back. Its two
 * switches make writes or seeks fail on files that are already open. Several tests depend on scope
 * ends, where destructors write out the last bytes.
 */
#include "base/buffered_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "platform/files/win_error.h"
#include "testing/sandbox.h"

namespace j8 {
namespace {

using j8::testing::ReadFileForTest;
using j8::testing::SandboxTest;

// One transfer as the file system saw it.
struct Transfer {
  char kind;  // 'r' read, 'w' write
  int64_t pos;
  int64_t requested;
  // Less than requested at the end of the file: 16384 bytes asked at offset 16384 of a 20000-byte
  // file give 3616.
  int64_t done;
  bool operator==(const Transfer&) const = default;
};

// Lets a failed log comparison print readable entries, such as "r@16384 3616/16384".
std::ostream& operator<<(std::ostream& os, const Transfer& t) {
  return os << t.kind << "@" << t.pos << " " << t.done << "/" << t.requested;
}

// Records every read and write, and can make writes fail as on a full disk.
class RecordingFileSystem : public plat::ForwardingFileSystem {
 public:
  RecordingFileSystem() : ForwardingFileSystem(plat::PosixFileSystem()) {}

  // Keeps its own offset, because Read and Write are not told one. It refers to the owner's log
  // and switches, so the file system must outlive its files.
  class RecordingFile : public plat::File {
   public:
    RecordingFile(std::unique_ptr<plat::File> file, RecordingFileSystem& owner)
        : file_(std::move(file)), owner_(owner) {}
    int64_t Read(void* buf, size_t n) override {
      int64_t r = file_->Read(buf, n);
      // Logged before the offset moves and also for a result of 0, so a read at the end of the
      // file shows up.
      owner_.log.push_back({'r', pos_, static_cast<int64_t>(n), r});
      if (r > 0) pos_ += r;
      return r;
    }
    int64_t Write(const void* buf, size_t n) override {
      // Such a write reaches neither the file nor the log. The error is set because the flush
      // message prints it.
      if (owner_.disk_full) {
        errno = ENOSPC;
        plat::SetLastErrorFromErrno(ENOSPC);
        return 0;
      }
      int64_t r = file_->Write(buf, n);
      owner_.log.push_back({'w', pos_, static_cast<int64_t>(n), r});
      if (r > 0) pos_ += r;
      return r;
    }
    bool Seek(int64_t pos) override {
      // The recorded offset stays unchanged, as does the real handle.
      if (owner_.seek_fails) {
        plat::SetLastErrorFromErrno(EIO);
        return false;
      }
      pos_ = pos;
      return file_->Seek(pos);
    }
    bool Stat(plat::FileInfo& info) override { return file_->Stat(info); }
    bool Sync() override { return file_->Sync(); }

   private:
    std::unique_ptr<plat::File> file_;
    RecordingFileSystem& owner_;
    int64_t pos_ = 0;
  };

  std::unique_ptr<plat::File> Open(const std::string& path, plat::Access access,
                                   plat::Disposition disposition, uint32_t perms) override {
    auto file = target_.Open(path, access, disposition, perms);
    // A failed open must stay null, or the constructor under test would take the wrapper for an
    // open file.
    if (!file) return nullptr;
    return std::make_unique<RecordingFile>(std::move(file), *this);
  }

  std::vector<Transfer> log;
  bool disk_full = false;
  bool seek_fails = false;
};

// Lowercase letters without CR or LF, so a pattern is one long line. The i / 251 term shifts the
// sequence now and then, so blocks from a wrong offset are more likely to differ.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class BufferedFileTest : public SandboxTest {
 protected:
  // The name is the same for each call, so a test has one such file at a time.
  std::string Make(const std::string& bytes) { return sandbox_.WriteFile("data.bin", bytes).string(); }
  // Must be declared before scope_, which is built from it and destroyed first.
  RecordingFileSystem fs_;
  plat::ScopedFileSystem scope_{fs_};
};

TEST_F(BufferedFileTest, SequentialReadsFetchWholeBuffers) {
  const std::string content = Pattern(20000);
  TBufferedFile f(Make(content), fmOpenRead);
  std::string got;
  char piece[100];
  // The 164th read crosses the buffer's end: 84 bytes come from the first load and 16 from the
  // second.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(f.Read(piece, 100), 100);
    got.append(piece, 100);
  }
  EXPECT_EQ(got, content);
  EXPECT_EQ(f.Read(piece, 100), 0);
  // The last entry is the read at offset 20000, which asks the file once more and gets nothing.
  EXPECT_EQ(fs_.log, (std::vector<Transfer>{
                         {'r', 0, 16384, 16384}, {'r', 16384, 16384, 3616}, {'r', 20000, 16384, 0}}));
}

TEST_F(BufferedFileTest, SeeksRefillAlignedSpansAndLargeReadsBypassTheBuffer) {
  const std::string content = Pattern(50000);
  TBufferedFile f(Make(content), fmOpenRead);
  char buf[100];
  // Too far for a read-ahead from offset 0, so just the block from 36864 to 40960 is loaded.
  f.SetPosition(40000);
  ASSERT_EQ(f.Read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), content.substr(40000, 100));
  EXPECT_EQ(fs_.log.back(), (Transfer{'r', 36864, 4096, 4096}));

  // Before the buffer: emptied at 28,672, then a whole read-ahead from there.
  f.SetPosition(30000);
  ASSERT_EQ(f.Read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), content.substr(30000, 100));
  EXPECT_EQ(fs_.log.back(), (Transfer{'r', 28672, 16384, 16384}));

  // Still inside the buffer: no transfer at all.
  size_t transfers = fs_.log.size();
  // The buffer now covers 28672 to 45056, and 29000 lies inside it.
  f.SetPosition(29000);
  ASSERT_EQ(f.Read(buf, 100), 100);
  EXPECT_EQ(std::string(buf, 100), content.substr(29000, 100));
  EXPECT_EQ(fs_.log.size(), transfers);

  std::string big(40000, '\0');
  // The aligned range from 0 to 40960 is larger than the buffer, so one read of exactly the
  // requested bytes is expected.
  f.SetPosition(100);
  ASSERT_EQ(f.Read(big.data(), 40000), 40000);
  EXPECT_EQ(big, content.substr(100, 40000));
  EXPECT_EQ(fs_.log.back(), (Transfer{'r', 100, 40000, 40000}));
  EXPECT_EQ(f.GetPosition(), 40100);
  ASSERT_EQ(f.Read(buf, 10), 10);
  // The direct read left the buffer empty at 40100, so loading goes on from that unaligned offset;
  // 9900 bytes remain of 50000.
  EXPECT_EQ(fs_.log.back(), (Transfer{'r', 40100, 16384, 9900}));
}

TEST_F(BufferedFileTest, ReadLineEndsAtLfAndAtCrSwallowingTheNextByte) {
  const struct {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\nb\n", {"a", "b", ""}},
      {"a\r\rb", {"a", "b", ""}},
      {"a\rxb\n", {"a", "b", ""}},
      {"a\rb\n", {"a", "", ""}},
      {"", {""}},
      {"last", {"last", ""}},
  };
  for (const auto& c : cases) {
    TBufferedFile f(Make(c.bytes), fmOpenRead);
    std::vector<std::string> lines;
    std::string line;
    // Reads as many lines as expected, because ReadLine does not report the end; the trailing
    // empty entries are reads made there.
    for (size_t i = 0; i < c.lines.size(); ++i) {
      f.ReadLine(line);
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines) << c.bytes;
  }
}

TEST_F(BufferedFileTest, LongLinesAcrossBufferBoundaries) {
  // The first line needs three loads, up to 49152. The second starts at 40002 and crosses that
  // boundary.
  std::string a = Pattern(40000), b = Pattern(17000);
  TBufferedFile f(Make(a + "\r\n" + b + "\n"), fmOpenRead);
  std::string line;
  f.ReadLine(line);
  EXPECT_EQ(line, a);
  f.ReadLine(line);
  EXPECT_EQ(line, b);
}

TEST_F(BufferedFileTest, OpenAndModeErrorsCarryTheirTexts) {
  const std::string missing = (sandbox_.Root() / "missing.bin").string();
  const struct {
    uint16_t mode;
    std::string text;
  } cases[] = {
      {fmOpenRead, "Could not open buffered file (2): " + missing},
      {3, "File mode not supported"},
  };
  for (const auto& c : cases) {
    try {
      TBufferedFile f(missing, c.mode);
      ADD_FAILURE() << "opened with mode " << c.mode;
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  TBufferedFile reader(Make("abc"), fmOpenRead);
  try {
    // The mode switch raises before any byte is taken into the buffer.
    reader.Write("x", 1);
    ADD_FAILURE() << "wrote to a file opened for reading";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot change access mode for buffered file (not read/write)");
  }
}

TEST_F(BufferedFileTest, WritesAreGatheredAndLargeOnesGoStraightToTheFile) {
  const std::string path = (sandbox_.Root() / "out.bin").string();
  const std::string big = Pattern(20000);
  {
    TBufferedFile f(path, fmCreate);
    f.Write("0123456789", 10);
    EXPECT_EQ(f.GetSize(), 10);  // written out first
    f.WriteInteger(0x04030201);
    // 20000 bytes do not fit beside the 4 pending ones, so those go out first at offset 10 and the
    // block follows directly at 14.
    f.Write(big.data(), static_cast<int64_t>(big.size()));
    EXPECT_EQ(fs_.log, (std::vector<Transfer>{{'w', 0, 10, 10}, {'w', 10, 4, 4}, {'w', 14, 20000, 20000}}));
    // Stays in the buffer until the destructor runs at the end of this block, which is why the
    // file is read after it.
    f.Write("end", 3);
  }
  EXPECT_EQ(ReadFileForTest(path), "0123456789\x01\x02\x03\x04" + big + "end");

  // fmOpenWrite keeps an existing file and writes from offset 0.
  {
    TBufferedFile f(path, fmOpenWrite);
    f.Write("AB", 2);
  }
  EXPECT_EQ(ReadFileForTest(path).substr(0, 12), "AB23456789\x01\x02");
}

// Random reads, writes and seeks on a read/write file agree with a plain
// string holding the same bytes.
TEST_F(BufferedFileTest, MixedReadsAndWritesMatchAModel) {
  // A fixed seed repeats the same steps on each run, so a reported step number can be reproduced.
  std::mt19937 rng(1234);
  std::string model = Pattern(70000);
  TBufferedFile f(Make(model), fmOpenReadWrite);
  int64_t pos = 0;
  for (int step = 0; step < 2000; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 2) {
      // The + 1 allows the exact end of the file but nothing beyond it, where Read would raise.
      pos = static_cast<int64_t>(rng() % (model.size() + 1));
      f.SetPosition(pos);
    } else if (op < 6) {
      // About one read in four may be far longer than the buffer and take the direct path; the
      // rest stay below 300 bytes.
      int64_t n = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 40000) : static_cast<int64_t>(rng() % 300);
      std::string buf(static_cast<size_t>(n), '\0');
      int64_t got = f.Read(buf.data(), n);
      int64_t expect = std::min<int64_t>(n, static_cast<int64_t>(model.size()) - pos);
      ASSERT_EQ(got, expect) << "step " << step;
      ASSERT_EQ(buf.substr(0, static_cast<size_t>(got)),
                model.substr(static_cast<size_t>(pos), static_cast<size_t>(got)))
          << "step " << step;
      pos += got;
    } else {
      int64_t n = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 30000) : static_cast<int64_t>(rng() % 300);
      // Uppercase letters that change with the step stand out from the lowercase pattern and from
      // neighbouring writes.
      std::string buf(static_cast<size_t>(n), static_cast<char>('A' + step % 26));
      f.Write(buf.data(), n);
      if (static_cast<size_t>(pos + n) > model.size()) model.resize(static_cast<size_t>(pos + n));
      model.replace(static_cast<size_t>(pos), static_cast<size_t>(n), buf);
      pos += n;
    }
    ASSERT_EQ(f.GetPosition(), pos);
  }
  // Pending output must reach the disk before the file is compared with the model.
  f.Close();
  EXPECT_EQ(ReadFileForTest(sandbox_.Root() / "data.bin"), model);
}

TEST_F(BufferedFileTest, AFailedFlushNamesTheCountsAndClosesTheFile) {
  const std::string path = (sandbox_.Root() / "full.bin").string();
  TBufferedFile f(path, fmCreate);
  f.Write("0123456789", 10);
  // Set after the write, which has only filled the buffer; the failure comes with the flush.
  fs_.disk_full = true;
  try {
    f.Flush();
    ADD_FAILURE() << "flush succeeded on a full disk";
  } catch (const Exception& e) {
    EXPECT_EQ(e.what(), "Could not flush buffered file: " + path + "(len=10,count=0,gle=112)");
  }
  // The ten bytes are still pending, so GetSize tries to flush them and finds the file closed.
  EXPECT_THROW(f.GetSize(), Exception);
  EXPECT_THROW(f.Write("x", 1), Exception);
}

TEST_F(BufferedFileTest, AFailedSeekRaisesAWriteErrorAndClosesTheFile) {
  const std::string path = Make(Pattern(50000));
  const struct {
    int64_t count;
    // 100 bytes at offset 40000 go through the buffer and 30000 bytes go past it, so the two seeks
    // and their messages are both reached.
    const char* text;
  } cases[] = {{100, "Cannot seek in buffered file"}, {30000, "Cannot seek in buffered file to read data"}};
  for (const auto& c : cases) {
    TBufferedFile f(path, fmOpenRead);
    f.SetPosition(40000);
    // Set after the open and SetPosition to show that the seek happens inside Read.
    fs_.seek_fails = true;
    std::string buf(static_cast<size_t>(c.count), '\0');
    try {
      f.Read(buf.data(), c.count);
      ADD_FAILURE() << c.text;
    } catch (const EWriteError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    // Cleared so that the next exception comes from the closed file and not from another failed
    // seek.
    fs_.seek_fails = false;
    EXPECT_THROW(f.Read(buf.data(), 1), Exception);
  }
}

TEST_F(BufferedFileTest, TheSizeStaysCachedWhileReadingUntilFlush) {
  const std::string path = Make("12345");
  TBufferedFile f(path, fmOpenRead);
  EXPECT_EQ(f.GetSize(), 5);
  {
    TBufferedFile other(path, fmOpenWrite);
    // This mode starts at offset 0 and keeps the content, so the cursor must move to 5 to append.
    other.SetPosition(5);
    other.Write("678", 3);
  }
  // The other object has written its bytes at its scope's end, yet the reader still answers from
  // its cache.
  EXPECT_EQ(f.GetSize(), 5);
  f.Flush();
  EXPECT_EQ(f.GetSize(), 8);
}

TEST_F(BufferedFileTest, AReadBeyondTheEndReachesTheHookAndRaises) {
  std::string text;
  SetBufferedFileErrorHook([&](const std::string& t, const std::exception&) { text = t; });
  TBufferedFile f(Make("short"), fmOpenRead);
  f.SetPosition(100);
  char buf[10];
  EXPECT_THROW(f.Read(buf, 10), ERangeError);
  // The hook refers to the local text, so it must be removed before the test returns. An empty
  // function is skipped by Read.
  SetBufferedFileErrorHook(nullptr);
  EXPECT_EQ(text,
            "FName=data.bin,FCurBufIdx=0,iFilePos=0,iDataSize=10,iIndex=100,iStartIndex=0,iEndIndex=0,"
            "dataSize=-95,Index=100,StartIndex=0,EndIndex=5,FFilePos=5,Result=0 (NON CRASH)");
}

TEST_F(BufferedFileTest, LastWriteTimeIsTheUtcDateTime) {
  const std::string path = Make("x");
  // 2005-03-07 12:00:00 UTC is day 38418.5.
  struct timespec times[2] = {{1110196800, 0}, {1110196800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  TBufferedFile f(path, fmOpenRead);
  // 1110196800 seconds are 12849.5 days; with 25569 days from 1899-12-30 to 1970-01-01 that makes
  // 38418.5.
  EXPECT_DOUBLE_EQ(f.GetLastWriteTime(), 38418.5);
  plat::FileInfo info;
  ASSERT_TRUE(f.GetFileInformation(info));
  EXPECT_EQ(info.size, 1);
}

TEST_F(BufferedFileTest, DataFileGivesLinesAndEndsAtOrBeyondTheEnd) {
  TBufferedDataFile source(Make("one\r\ntwo\n"));
  // Starts nonzero so that the check in the loop proves ReadLine sets it.
  uint8_t status = 9;
  std::string line;
  std::vector<std::string> lines;
  while (source.HasMore()) {
    source.ReadLine(status, line);
    EXPECT_EQ(status, 0);
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(source.GetPosition(), 9);
  // Offset 5 is the first byte after "one" and its CR LF.
  source.SetPosition(5);
  source.ReadLine(status, line);
  EXPECT_EQ(line, "two");
  source.SetPosition(50);  // a stored position in a file that shrank
  EXPECT_TRUE(source.AtEnd());
  source.SetLastID(42);
  EXPECT_EQ(source.GetLastID(), 42);

  TBufferedDataFile missing((sandbox_.Root() / "none.csv").string());
  EXPECT_TRUE(missing.AtEnd());
  EXPECT_FALSE(missing.HasMore());
  EXPECT_EQ(missing.GetPosition(), 0);
  missing.SetPosition(10);
  // Filled beforehand to show that a source without a file clears the line.
  line = "x";
  missing.ReadLine(status, line);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(line, "");
}

}  // namespace
}  // namespace j8
