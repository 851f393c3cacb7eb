// The pane's choices without a window: extension tests, the data-folder
// test, the view choice, dump limits, file URLs, hit ranges, HTML marking,
// the media page and the byte source of the viewer.
#include "preview/preview_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/viewer/io_redirect.h"
#include "preview/hit_marks.h"
#include "preview/browser_view.h"

namespace j8::test {
namespace {
namespace fs = std::filesystem;

// One folder for the whole run, removed when the run ends.
std::string TempDir() {
  // A function-local static: the folder is made by the first call, shared by the tests that
  // follow, and removed when static objects are destroyed at exit. Tests therefore see each
  // other's files and must use different names.
  struct Folder {
    std::string path;
    Folder() {
      // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to
      // a literal.
      char tpl[] = "/tmp/j8-preview-XXXXXX";
      path = mkdtemp(tpl);
    }
    ~Folder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static Folder d;
  return d.path;
}

void Write(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes can be read back as
  // soon as the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(PreviewRules, ChoiceOfView) {
  struct Case {
    const char* name;
    int kind;
    bool usable;
    int want;
  } cases[] = {
      {"/d/a.pdf", pkChoose, true, pkViewer},  {"/d/a.pdf", pkChoose, false, pkBrowser},
      {"/d/a.JPEG", pkChoose, true, pkPicture}, {"/d/a.gif", pkChoose, false, pkPicture},
      {"/d/a.htm", pkChoose, true, pkBrowser},  {"/d/a.Mp3", pkChoose, true, pkBrowser},
      {"/d/a.png", pkChoose, true, pkViewer},   {"/d/x.jpg/readme", pkChoose, true, pkViewer},
      {"/d/a.txt", pkViewer, false, pkBrowser}, {"/d/a.txt", pkPicture, true, pkPicture},
  };
  // The list covers both sides of the choice: "a.png" goes to the viewer because .PNG is not in
  // the picture list, and "x.jpg/readme" does too because the dot belongs to a folder. The last
  // two rows ask for a fixed view: only the viewer is replaced when it is not usable.
  for (const Case& c : cases) EXPECT_EQ(ChoosePreviewKind(c.name, c.kind, c.usable), c.want) << c.name;
  EXPECT_EQ(UpperExtension("/a.b/c"), "");
  EXPECT_EQ(UpperExtension("/a/c.tar.gz"), ".GZ");
  EXPECT_TRUE(IsMediaFile("x.midi"));
  EXPECT_FALSE(IsMediaFile("x.mp4"));
  EXPECT_EQ(TextDumpLimit("a.DOC"), 50000);
  EXPECT_EQ(TextDumpLimit("a.txt"), 20000);
}

TEST(PreviewRules, DataFolderIsNeverPreviewed) {
  const std::string d = TempDir() + "/.j8";
  fs::create_directories(d + "/sub");
  fs::create_directories(TempDir() + "/.j8x");
  fs::create_directories(TempDir() + "/other");
  std::error_code ec;
  // The error code keeps a failed link from throwing; the "/link/x" check below would then fail
  // instead.
  fs::create_symlink(d, TempDir() + "/link", ec);
  // The files named in these checks are never created, only their folders, so the test also covers
  // paths whose last part does not exist.
  EXPECT_TRUE(IsInDataFolder(d + "/state.ini", d));
  EXPECT_TRUE(IsInDataFolder(d + "/sub/x.txt", d + "/"));
  EXPECT_TRUE(IsInDataFolder(TempDir() + "/.j8x/n.txt", d));  // a plain prefix test
  EXPECT_TRUE(IsInDataFolder(TempDir() + "/other/../.j8/x", d));
  EXPECT_TRUE(IsInDataFolder(TempDir() + "/link/x", d));
  EXPECT_FALSE(IsInDataFolder(TempDir() + "/other/x", d));
  EXPECT_FALSE(IsInDataFolder(TempDir() + "/other/x", ""));
}

TEST(PreviewRules, FileUrls) {
  EXPECT_EQ(LocalFileUrl("/tmp/a b.html"), "file:///tmp/a%20b.html");
  // Left as they are, '#' would start a fragment and '?' a query, and a bare '%' would be read as
  // the start of an escape.
  EXPECT_EQ(LocalFileUrl("/t/#1?%.txt"), "file:///t/%231%3F%25.txt");
  // The first argument selects the base value, 0x70 or 0x10004400; the second adds 0x300 to either
  // one.
  EXPECT_EQ(DownloadControlFlags(true, false), 0x70u);
  EXPECT_EQ(DownloadControlFlags(false, false), 0x10004400u);
  EXPECT_EQ(DownloadControlFlags(false, true), 0x10004700u);
  EXPECT_EQ(DownloadControlFlags(true, true), 0x370u);
}

TEST(PreviewRules, FramesLoadOnlyTheMailBody) {
  // The folder name contains spaces, so the comparison has to work on the decoded path and not on
  // the URL's text.
  const std::string data = "/home/u/.local/share/J8 Desktop Search";
  EXPECT_TRUE(SubFrameMayLoad(QUrl("about:blank"), data));
  EXPECT_TRUE(SubFrameMayLoad(QUrl::fromLocalFile(QString::fromStdString(data + "/emailbody.html")), data));
  EXPECT_FALSE(SubFrameMayLoad(QUrl::fromLocalFile(QString::fromStdString(data + "/state.ini")), data));
  EXPECT_FALSE(SubFrameMayLoad(QUrl::fromLocalFile("/home/u/emailbody.html"), data));
  // Begins with the data folder as text but leads to its parent, so a prefix test alone would let
  // it through.
  EXPECT_FALSE(SubFrameMayLoad(QUrl::fromLocalFile(QString::fromStdString(data + "/../emailbody.html")), data));
  EXPECT_FALSE(SubFrameMayLoad(QUrl("http://example.org/emailbody.html"), data));
  EXPECT_FALSE(SubFrameMayLoad(QUrl::fromLocalFile(QString::fromStdString(data + "/emailbody.html")), ""));
}

// Hits of "alpha" and the phrase "b c" in any text: a finder over plain
// substring matches, flagged as the engine flags them.
std::vector<TTermHits> FindWords(const std::u16string& text) {
  std::vector<TTermHits> out;
  // Term numbers: 0 for the word, 1 for the phrase. They come back in the ranges and select the
  // colour in Css.
  TTermHits alpha{0, {}}, phrase{1, {}};
  for (size_t at = text.find(u"alpha"); at != std::u16string::npos; at = text.find(u"alpha", at + 1))
    alpha.positions.push_back({int32_t(at + 1), 5, pifFirstSubTerm | pifLastSubTerm});
  // Positions count from 1, hence at + 1. The phrase is given as two one-character parts, "b" at +
  // 1 and "c" at + 3, with the first and last flags on separate parts, so the code under test has
  // to join them across the space.
  for (size_t at = text.find(u"b c"); at != std::u16string::npos; at = text.find(u"b c", at + 1)) {
    phrase.positions.push_back({int32_t(at + 1), 1, pifFirstSubTerm});
    phrase.positions.push_back({int32_t(at + 3), 1, pifLastSubTerm});
  }
  if (!alpha.positions.empty()) out.push_back(alpha);
  if (!phrase.positions.empty()) out.push_back(phrase);
  return out;
}

std::string Css(int c) { return c ? "#00f" : "#ff0"; }

TEST(PreviewRules, HitRangesJoinPhrasesAndClip) {
  // The phrase at offset 0 becomes 0 to 3, its space included, and "alpha" at offset 4 becomes 4
  // to 9. FindWords lists "alpha" first, so this also shows that the ranges come out ordered by
  // their start.
  EXPECT_EQ(HitRanges(10, FindWords(u"b c alpha!")),
            (std::vector<THitRange>{{0, 3, 1}, {4, 9, 0}}));
  // Position 8 with length 10 would cover offsets 7 to 17 and is cut at the text's end, 10.
  // Position 20 lies wholly outside and gives no range.
  TTermHits outside{2, {{8, 10, pifFirstSubTerm | pifLastSubTerm}, {20, 1, 3}}};
  EXPECT_EQ(HitRanges(10, {outside}), (std::vector<THitRange>{{7, 10, 2}}));
}

TEST(PreviewRules, HtmlMarksGoIntoTextOnly) {
  struct Case {
    const char* html;
    std::vector<std::string> texts;
    const char* contains;
  } cases[] = {
      {"<p title=\"alpha\">one alpha</p>", {"alpha"},
       "<p title=\"alpha\">one <span data-j8hit=\"0\" style=\"background-color:#ff0\">alpha</span></p>"},
      {"<script>alpha()</script><style>.alpha{}</style><!-- alpha -->x", {}, "<script>alpha()</script>"},
      {"one\r\n\r\ntwo alpha", {"alpha"}, "two <span data-j8hit=\"0\""},
      {"a &amp; b <b>c</b> alpha&#33;", {"b c", "alpha"},
       "<span data-j8hit=\"0\" style=\"background-color:#00f\">b </span><b><span data-j8hit=\"0\""},
      {"<div>alph</div>a alpha<", {"alpha"}, "<span data-j8hit=\"0\" style=\"background-color:#ff0\">alpha</span><"},
      {"<a href='x>alpha'>alpha</a>", {"alpha"}, "<a href='x>alpha'><span"},
  };
  // The texts list holds one entry for each hit, not for each span: "b <b>c</b>" needs two spans
  // around its tag, yet both carry number 0 and one text, "b c". In the "alph</div>a" row the
  // block's end separates the pieces, so only the later whole word counts.
  for (const Case& c : cases) {
    TMarkedHtml m = MarkHitsInHtml(c.html, FindWords, Css);
    EXPECT_EQ(m.texts, c.texts) << c.html;
    EXPECT_NE(m.html.find(c.contains), std::string::npos) << c.html << "\n" << m.html;
  }
  // Deep nesting and an unclosed tag: linear, no crash.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "alpha<a href=\"";
  TMarkedHtml m = MarkHitsInHtml(deep, FindWords, Css);
  // The word before the unclosed tag is still found.
  EXPECT_EQ(m.texts.size(), 1u);
}

TEST(PreviewRules, HtmlCutsFallOutsideMarkup) {
  struct Case {
    std::string html;
    size_t at_least;
    size_t want;
  } cases[] = {
      {"<p>one</p><p>two</p>", 1, 3},                               // after the first tag
      {"<p>one</p>", 100, 10},                                       // nothing left: the whole page
      {"<!-- a <p> b --><p>x</p>", 2, 16},                           // never inside a comment
      {"<script>if(a<b){}</script>tail", 9, 26},                    // nor a script's content
      {"<a title='x>y'>t</a>", 2, 15},                               // nor a quoted value
      {"<p>words\nmore words</p>", 4, 9},                            // a text run at its line's end
      {"<p>one line of words with no end", 5, std::string::npos},    // or not at all
  };
  // The size stands in for npos, the row where no cut is possible and the whole page is kept.
  for (const Case& c : cases)
    EXPECT_EQ(HtmlCutPoint(c.html, c.at_least), std::min(c.want, c.html.size())) << c.html;
  // Every cut of a page's start, marked on its own, marks the same first hits.
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<p>line " + std::to_string(i) + (i % 7 ? "" : " alpha") + "</p>\n";
  const TMarkedHtml whole = MarkHitsInHtml(page, FindWords, Css);
  const size_t cut = HtmlCutPoint(page, page.size() / 2);
  const TMarkedHtml start = MarkHitsInHtml(page.substr(0, cut), FindWords, Css);
  ASSERT_FALSE(start.texts.empty());
  EXPECT_LT(start.texts.size(), whole.texts.size());
  // The marked start must equal the same stretch of the marked whole, numbers included; marking
  // may not depend on what follows the cut.
  EXPECT_EQ(whole.html.substr(0, start.html.size()), start.html);
}

TEST(PreviewRules, MediaPage) {
  const std::string dir = TempDir();
  const std::string tpl = dir + "/tpl.html", out = dir + "/mediaview.html";
  Write(tpl, "<p><!--filename--></p><!--Information-->");
  Write(dir + "/x\"<b>.wav", "RIFF");
  ASSERT_TRUE(BuildMediaPage(dir + "/x\"<b>.wav", tpl, out));
  std::ifstream in(out);
  std::string page((std::istreambuf_iterator<char>(in)), {});
  // The markers are matched although the template writes them in other cases. A .wav gets no tag
  // rows, so its information marker is left in place.
  EXPECT_EQ(page, "<p>" + LocalFileUrl(dir) + "/x%22%3Cb%3E.wav</p><!--Information-->");
  EXPECT_FALSE(BuildMediaPage(dir + "/x.wav", dir + "/missing.html", out));
  // Garbage that merely ends in ".mp3": no tag lines, the page still built.
  Write(dir + "/bad.mp3", std::string("ID3\x03\x00\x00\x7f\x7f\x7f\x7f", 10) + std::string(300, '\xff'));
  // No value at all, as opposed to a table with empty rows.
  EXPECT_FALSE(GetMp3InfoLines(dir + "/bad.mp3", true));
  EXPECT_TRUE(BuildMediaPage(dir + "/bad.mp3", tpl, out));
}

TEST(ViewerByteSource, MemoryDiskLimitsAndComplement) {
  const std::string dir = TempDir();
  struct Case {
    uint32_t size;
    int open;
    bool from_disk;
  } cases[] = {{10, 0, false}, {1048576, 0, false}, {1048577, 0, true}, {33554430, 0, true}, {33554431, -5, false}};
  // The sizes sit on the edges: up to 1048576 bytes (1 MiB) are held in memory, one more is read
  // from disk, 33554430 is the largest accepted size and the next is refused with -5.
  for (const Case& c : cases) {
    const std::string f = dir + "/s" + std::to_string(c.size);
    { std::ofstream(f, std::ios::binary); }
    // truncate sets the size without writing the content, so even the 32 MiB rows cost little
    // time.
    ASSERT_EQ(truncate(f.c_str(), c.size), 0);
    plat::TIORedirect r({}, true);
    EXPECT_EQ(r.Open(f), c.open) << c.size;
    if (c.open == 0) EXPECT_EQ(r.IsReadingFromDisk(), c.from_disk) << c.size;
    fs::remove(f);
  }
  // Complemented bytes come back as they were, from memory and from disk.
  for (size_t n : {size_t(10), size_t(2 << 20)}) {
    std::string plain(n, '\0'), stored(n, '\0');
    // The multiplication wraps at 256, and as 7 is odd, the longer run goes through each byte
    // value. Its 2 MiB are above the memory limit, so the two sizes cover both ways of reading.
    for (size_t i = 0; i < n; ++i) plain[i] = char(i * 7), stored[i] = char(255 - uint8_t(plain[i]));
    Write(dir + "/inv", stored);
    std::string back;
    ASSERT_TRUE(plat::ReadAllThrough(dir + "/inv", true, back));
    EXPECT_EQ(back, plain) << n;
  }
  plat::TIORedirect r({}, true);
  // An absent file gives the same code as one that is too large.
  EXPECT_EQ(r.Open(dir + "/missing"), -5);
  Write(dir + "/r.pdf", "0123456789");
  ASSERT_EQ(r.Open(dir + "/r.pdf"), 0);
  EXPECT_EQ(r.Seek(2, 0), 0);
  EXPECT_EQ(r.Seek(2, 1), -1);
  EXPECT_EQ(r.Seek(3, 0), -1);
  std::string info;
  EXPECT_EQ(r.GetInfo(3, &info), 0);
  EXPECT_EQ(info, "r.pdf");
  EXPECT_EQ(r.GetInfo(4, &info), -10);
  EXPECT_EQ(r.GetInfo(9, &info), -7);
  std::string spec;
  int type = 0;
  plat::TIORedirect* second = nullptr;
  // A second file may only be named relative to the open one and within its folder: a climb by
  // ".." and an absolute path are both refused.
  EXPECT_EQ(r.GenSecond("../etc/passwd", &spec, &type, &second), -1);
  EXPECT_EQ(r.GenSecond("/etc/passwd", &spec, &type, &second), -1);
  // Accepted although no such file exists here: the call returns the full path and a type. After
  // this one, the next name is refused.
  EXPECT_EQ(r.GenSecond("img.png", &spec, &type, &second), 0);
  EXPECT_EQ(spec, dir + "/img.png");
  EXPECT_EQ(type, 13);
  EXPECT_EQ(r.GenSecond("img2.png", &spec, &type, &second), -1);
  r.Close();
  int64_t off = 0;
  EXPECT_EQ(r.Tell(&off), -1);
}

TEST(ViewerByteSource, InputCutsALongLoadShort) {
  const std::string f = TempDir() + "/big";
  // 5 MiB is above the memory limit, so the reads go to the disk and can be interrupted.
  Write(f, std::string(5 << 20, 'x'));
  bool pending = true, reload = false;
  uint32_t now = 0;
  // The three callbacks answer whether input is waiting, give the time and note a wanted reload.
  // The clock is a plain variable, so the test passes a second without waiting.
  plat::TIORedirect r({[&] { return pending; }, [&] { return now; }, [&] { reload = true; }}, true);
  ASSERT_EQ(r.Open(f), 0);
  r.StartTiming();
  std::string buf(4096, '\0');
  int got = -1;
  // The cut looks like the end of the file: the call succeeds with 0 bytes. Only IsCutShort and
  // the reload callback tell the difference.
  EXPECT_EQ(r.Read(buf.data(), 4096, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(r.IsCutShort());
  EXPECT_TRUE(reload);
  // No input: the clock cuts it after a second, at what was read.
  pending = false;
  ASSERT_EQ(r.Open(f), 0);
  r.StartTiming();
  // The clock stands at 0 here, so 16 reads of 4096 bytes go through, 65536 in all. The read at
  // 1000 ms gets nothing, and Size then reports those 65536 bytes in place of the full 5 MiB.
  for (int i = 0; i < 16; ++i) r.Read(buf.data(), 4096, &got);
  now = 1000;
  r.Read(buf.data(), 4096, &got);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(r.Size(), 65536u);
}

}  // namespace
}  // namespace j8::test
