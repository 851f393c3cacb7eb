/*
 * Tests the extraction from end to end: documents built in memory go through DetectKind,
 * ExtractDocument, the PDF text source, the archive walker and the piece splitter, and the text or
 * error code is compared. Most inputs come from the test_documents helpers, with damage added by
 * cutting or overwriting their bytes. Some tests need helper programs or sample files on the
 * machine; where these are missing a test either fails or is skipped, as noted there. Tests that
 * replace a helper put a script of the same name first on PATH in a sandbox.
 */
#include "extractor/document.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "extractor/archive_members.h"
#include "extractor/formats.h"
#include "extractor/protocol.h"
#include "extractor/server.h"
#include "extractor/test_documents.h"
#include "testing/sandbox.h"

namespace j8::extract {
namespace {

using test::MakeArchive;

// One input and the UTF-8 bytes to look for in its text. `name` labels failures, and in the helper
// test it is also the program to look up.
struct TKindCase {
  const char* name;
  TDocKind kind;
  std::string bytes;
  std::string word;  // a word the text must hold
};

TEST(ExtractDocument, EachKindGivesItsWords) {
  // Rows 3 (html) and 6 (xlsx) are used again by index below, so a new row belongs at the end. The
  // UTF-16 row gives its length because the literal holds NULs: 2 bytes of mark and 7 characters
  // of 2 bytes make 16. In the cp1252 row the single byte EF must come out as C3 AF.
  const TKindCase cases[] = {
      {"plain UTF-8", TDocKind::Plain, "caf\xC3\xA9 utfword", "caf\xC3\xA9"},
      {"plain cp1252", TDocKind::Plain, "na\xEFve resum\xE9 ansiword", "na\xC3\xAFve"},
      {"UTF-16 with BOM", TDocKind::Plain, std::string("\xFF\xFEh\0i\0 \0w\0o\0r\0d\0", 16), "hi word"},
      {"html", TDocKind::Html,
       "<html><head><title>Ttl</title><script>var hidden = 1 < 2;</script><style>p{}</style></head>"
       "<body><p>fish&amp;chips &#233;t&eacute; htmlword</p></body></html>",
       "fish&chips \xC3\xA9t\xC3\xA9 htmlword"},
      {"pdf", TDocKind::Pdf, test::MakePdf("Hello pdfword"), "pdfword"},
      {"docx", TDocKind::Docx, test::MakeDocx("docxword here"), "docxword here"},
      {"xlsx", TDocKind::Xlsx, test::MakeXlsx("xlsxword", "4711"), "4711"},
      {"pptx", TDocKind::Pptx, test::MakePptx("pptxword"), "pptxword"},
      {"odt", TDocKind::OpenDocument, test::MakeOdt("odtword"), "odtword"},
  };
  for (const TKindCase& c : cases) {
    const TExtractResult r = ExtractDocument(c.kind, c.bytes);
    EXPECT_EQ(r.error, 0u) << c.name;
    EXPECT_NE(r.text.find(c.word), std::string::npos) << c.name << ": " << r.text;
  }
  // Script content and markup never reach the text.
  const TExtractResult html = ExtractDocument(TDocKind::Html, cases[3].bytes);
  // The script reads "var hidden = 1 < 2;", so if its content leaked, both this check and the next
  // would notice.
  EXPECT_EQ(html.text.find("hidden"), std::string::npos);
  EXPECT_EQ(html.text.find('<'), std::string::npos);
  // The sheet's shared string comes along with its number.
  EXPECT_NE(ExtractDocument(TDocKind::Xlsx, cases[6].bytes).text.find("xlsxword"), std::string::npos);
}

TEST(ExtractDocument, EachFaultFixtureGivesItsWordApart) {
  // The documents that are no archives; their word stands apart from the
  // text around it (after a blank where it is ASCII).
  for (const test::TWordFixture& f : test::WordFixtures()) {
    const TDocKind kind = DetectKind(f.name, f.bytes);
    // A fixture without a word has nothing to search for, and ExtractDocument does not read
    // archives.
    if (kind == TDocKind::Archive || f.word.empty()) continue;
    const TExtractResult r = ExtractDocument(kind, f.bytes);
    EXPECT_EQ(r.error, 0u) << f.name;
    const size_t at = r.text.find(f.word);
    // An ASSERT, because `at` is used as an index below and npos would read outside the text.
    ASSERT_NE(at, std::string::npos) << f.name << ": " << r.text;
    // A first byte from 0x80 up belongs to a multi-byte character, as in scripts written without
    // blanks, so no space is asked for there.
    if (static_cast<unsigned char>(f.word[0]) < 0x80)
      EXPECT_TRUE(at > 0 && std::isspace(static_cast<unsigned char>(r.text[at - 1])))
          << f.name << ": " << r.text;
  }
}

TEST(ExtractDocument, OfficeSeparatorsAndPdfReadingOrder) {
  // The texts are compared whole, with their tabs and line ends, so a change of any separator
  // shows. Fixtures are found by exact file name; one renamed there must be renamed here.
  const std::pair<std::string, std::string> cases[] = {
      {"runs.docx", "Lorem docxrunword\tdolor\nsit\ncell\n\tamet\n\t\n"},
      {"runs.pptx", "Lorem pptxrunword\ndolor\n\nsecond\n\n"},
      {"runs.odt", "Lorem odtrunword\tdolor sit\namet\n"},
  };
  for (const auto& [name, text] : cases)
    for (const test::TWordFixture& f : test::WordFixtures())
      if (f.name == name) EXPECT_EQ(ExtractDocument(DetectKind(name, f.bytes), f.bytes).text, text) << name;
  // Poppler's reading order: the left column whole, then the right one, the
  // hyphenated word joined; a hyphen inside a line stays.
  const std::string pdf = ExtractDocument(TDocKind::Pdf, test::MakeTwoColumnPdf()).text;
  // Positions prove the order: were the two columns mixed line by line, the end of the left one
  // would come after the right column's word.
  const size_t left = pdf.find("retrospective look"), right = pdf.find("colrightword");
  EXPECT_NE(left, std::string::npos) << pdf;
  EXPECT_LT(pdf.find("the left ends"), right) << pdf;
  EXPECT_NE(pdf.find("well-known"), std::string::npos) << pdf;
  // The hyphen goes when a lower-case letter continues the word, and the next line's indentation
  // goes with it. It stays before a capital ("End-", "Of") and before an empty line ("A-").
  EXPECT_EQ(JoinHyphenatedLines("ret-\n  rospective\nEnd-\nOf A-\n\nx"), "retrospective\nEnd-\nOf A-\n\nx");
}

// The headers are numbered from 0, so finding 255 but not 256 fixes the bound at 256 headers.
TEST(ExtractDocument, APackageOfThousandsOfPartsIsReadOnceWithinItsBound) {
  // The parts beyond the bound are passed over; the body and the first
  // headers are read.
  const TExtractResult r = ExtractDocument(TDocKind::Docx, test::MakeDocxWithHeaders(4000));
  EXPECT_EQ(r.error, 0u);
  EXPECT_TRUE(r.text.starts_with("bodyword\n")) << r.text.substr(0, 100);
  EXPECT_NE(r.text.find("headerword0\n"), std::string::npos);
  // The line end makes the match exact: "headerword255" alone would also be found in
  // "headerword2550".
  EXPECT_NE(r.text.find("headerword255\n"), std::string::npos);
  EXPECT_EQ(r.text.find("headerword256\n"), std::string::npos);
  EXPECT_EQ(r.text.find("headerword3999"), std::string::npos);
}

TEST(ExtractDocument, DeeplyNestedXmlIsReadWithoutExhaustingTheStack) {
  // Deep enough that one call per level would overflow: even 16 bytes of stack for each of a
  // million levels is 16 MB, above the usual 8 MB.
  constexpr int kDepth = 1000000;
  std::string xml = "<w:document xmlns:w=\"urn:w\"><w:body><w:p>";
  for (int i = 0; i < kDepth; ++i) xml += "<w:r>";
  xml += "<w:t>deepword</w:t>";
  for (int i = 0; i < kDepth; ++i) xml += "</w:r>";
  xml += "</w:p><w:p><w:t>after</w:t></w:p></w:body></w:document>";
  const TExtractResult r = ExtractDocument(TDocKind::Docx, MakeArchive({{"word/document.xml", xml}}));
  EXPECT_EQ(r.error, 0u);
  // The second paragraph shows that the reader finds its way back out of the nesting, and each
  // paragraph ends its own line.
  EXPECT_EQ(r.text, "deepword\nafter\n");
}

TEST(ExtractDocument, HelperProgramsReadTheOlderFormats) {
  const TKindCase cases[] = {
      {"unrtf", TDocKind::Rtf, test::MakeRtf("rtfword"), "rtfword"},
      {"catdoc", TDocKind::Doc, test::MakeLegacyDoc("docword in a document"), "docword in a document"},
      {"xls2csv", TDocKind::Xls, test::MakeLegacyXls("xlsword", 4711), "4711"},
      {"catppt", TDocKind::Ppt, test::MakeLegacyPpt("pptword"), "pptword"},
  };
  for (const TKindCase& c : cases) {
    // A missing program fails the test but does not end it, so the remaining formats are still
    // tried.
    if (FindProgram(c.name).empty()) {
      ADD_FAILURE() << c.name << " is not installed (tools/packages.txt)";
      continue;
    }
    const TExtractResult r = ExtractDocument(c.kind, c.bytes);
    EXPECT_EQ(r.error, 0u) << c.name;
    EXPECT_NE(r.text.find(c.word), std::string::npos) << c.name << ": " << r.text;
  }
}

// CPython's CJK codec samples (Debian's libpython3.11-testsuite, in
// tools/packages.txt): each encoded file beside its UTF-8 original. Another
// copy may be named by J8_CJK_SAMPLES.
std::filesystem::path CjkSamples() {
  if (const char* dir = std::getenv("J8_CJK_SAMPLES")) return dir;
  return "/usr/lib/python3.11/test/cjkencodings";
}

// The stream buffer iterators take the bytes as they are, blanks included. A file that cannot be
// opened gives an empty string, not an error, so callers must check for it.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DecodeToUtf8, RealSamplesOfEveryCjkEncodingDecodeToTheirOriginals) {
  const std::filesystem::path dir = CjkSamples();
  // This one file stands for the whole sample directory: if it is missing, the test is skipped.
  if (!std::filesystem::exists(dir / "cp949.txt"))
    GTEST_SKIP() << dir << " is missing: install libpython3.11-testsuite (tools/packages.txt)";
  // Those the detector does not name (cp949, johab, big5hkscs), those that
  // go beyond the encoding it names (JIS X 0213, HKSCS, UHC's syllables),
  // EUC-KR's composition sequences, and the rest as they were.
  for (const char* name : {"cp949", "johab", "big5hkscs", "euc_jisx0213", "shift_jisx0213", "euc_kr", "big5",
                           "euc_jp", "shift_jis", "gb2312", "gbk", "gb18030", "hz", "iso2022_jp", "iso2022_kr"}) {
    const std::string encoded = ReadAll(dir / (std::string(name) + ".txt"));
    const std::string original = ReadAll(dir / (std::string(name) + "-utf8.txt"));
    // Without this, two missing files could compare as equal empty texts and pass.
    ASSERT_FALSE(encoded.empty()) << name;
    EXPECT_EQ(DecodeToUtf8(encoded), original) << name;
  }
}

TEST(DecodeToUtf8, ShortUndetectedCjkTextsKeepTheirScript) {
  // Too short for the detector: the fallback picks the encoding whose
  // decoding reads as common characters of its script.
  const std::pair<const char*, const char*> cases[] = {
      {"\u8FD9\u662F\u4E00\u4E2A\u7B80\u5355\u7684\u4E2D\u6587\u53E5\u5B50", "GB18030"},
      {"\u3053\u308C\u306F\u65E5\u672C\u8A9E\u306E\u6587\u3067\u3059", "SHIFT_JIS"},
      {"\uC548\uB155\uD558\uC138\uC694 \uD55C\uAD6D\uC5B4", "EUC-KR"},
      {"\u9019\u662F\u4E00\u500B\u7C21\u55AE\u7684\u53E5\u5B50", "BIG5"},
  };
  // The decoder gets only the encoded bytes; `charset` is used to make them and to label a
  // failure. The text must come back unchanged.
  for (const auto& [text, charset] : cases) {
    const std::string encoded = test::Encode(text, charset);
    ASSERT_FALSE(encoded.empty()) << charset;
    EXPECT_EQ(DecodeToUtf8(encoded), text) << charset;
  }
}

TEST(PdfText, PagesArriveOneAtATimeInTheirOrderOnAnyNumberOfThreads) {
  std::vector<std::string> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(test::PdfPageOfLines({"pageword" + std::to_string(i) + " body"}));
  const std::string pdf = test::MakePdfOfPages(pages);
  // Read on the caller's thread: the first stretch is the first page only,
  // so a big document's first piece never waits for its last page.
  uint32_t error = 1;
  std::unique_ptr<TTextSource> source = OpenPdfText(pdf, error, 0);
  ASSERT_TRUE(source) << error;
  std::string first;
  ASSERT_TRUE(source->Next(first));
  EXPECT_NE(first.find("pageword0 body"), std::string::npos) << first;
  // "pageword1" is also the start of pageword10 to pageword19, so this one search covers eleven
  // later pages.
  EXPECT_EQ(first.find("pageword1"), std::string::npos) << first;
  std::string sequential = first;
  // Next appends to what is there, so the empty loop gathers the remaining pages behind the first.
  // The result is the reference for the threaded runs below.
  while (source->Next(sequential)) {
  }
  EXPECT_NE(sequential.find("pageword39 body"), std::string::npos);
  // Pages converted ahead on threads come out in the same order; a source
  // dropped half-way stops its threads.
  for (int threads : {1, 3}) {
    // One thread and several are both tried: with 3, a later page may be ready before an earlier
    // one, and the text must still equal the sequential one.
    std::unique_ptr<TTextSource> ahead = OpenPdfText(pdf, error, threads);
    ASSERT_TRUE(ahead);
    std::string text;
    while (ahead->Next(text)) {
    }
    EXPECT_EQ(text, sequential) << threads;
    std::unique_ptr<TTextSource> dropped = OpenPdfText(pdf, error, threads);
    std::string some;
    // One page is taken and 39 are left, so converting threads may still be busy when the source
    // is dropped.
    ASSERT_TRUE(dropped->Next(some));
    dropped.reset();
  }
  // Reading the PDF in one call must give the same text as reading it page by page.
  EXPECT_EQ(ExtractPdf(pdf).text, sequential);
  // Damage and protection are known when the document is opened.
  EXPECT_FALSE(OpenPdfText("%PDF-1.4 nothing else", error));
  EXPECT_EQ(error, kErrCorrupt);
  EXPECT_FALSE(OpenPdfText(test::MakePdf("secret", true), error));
  EXPECT_EQ(error, kErrEncrypted);
}

TEST(ExtractDocument, DamagedAndProtectedDocumentsGiveErrorCodes) {
  const std::string docx = test::MakeDocx("x");
  struct TCase {
    const char* name;
    TDocKind kind;
    std::string bytes;
    uint32_t error;
  };
  // The Docx rows separate damage from protection. A password-protected package is stored in the
  // older Office container instead of a zip, so that signature means kErrEncrypted, while "just
  // text" means kErrCorrupt. Cutting the docx to a third loses the zip's directory, which stands
  // at its end. The archive row holds a sound docx: it is the kind that is refused, not the bytes.
  const TCase cases[] = {
      {"garbage pdf", TDocKind::Pdf, "%PDF-1.4 nothing else", kErrCorrupt},
      {"empty pdf", TDocKind::Pdf, "", kErrCorrupt},
      {"encrypted pdf", TDocKind::Pdf, test::MakePdf("secret", true), kErrEncrypted},
      {"truncated docx", TDocKind::Docx, docx.substr(0, docx.size() / 3), kErrCorrupt},
      {"docx without its body", TDocKind::Docx, MakeArchive({{"other.xml", "<a/>"}}), kErrCorrupt},
      {"docx with broken xml", TDocKind::Docx, MakeArchive({{"word/document.xml", "<w:t>open"}}),
       kErrCorrupt},
      {"docx that is no zip", TDocKind::Docx, "just text", kErrCorrupt},
      {"password-protected docx", TDocKind::Docx, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest",
       kErrEncrypted},
      {"encrypted odt", TDocKind::OpenDocument, test::MakeOdt("secret", true), kErrEncrypted},
      {"docx whose body is encrypted", TDocKind::Docx,
       MakeArchive({{"word/document.xml", "<w:t>secret</w:t>"}}, "zip", "", "pw"), kErrEncrypted},
      {"pptx without slides", TDocKind::Pptx, MakeArchive({{"ppt/x.xml", "<a/>"}}), kErrCorrupt},
      {"archive kind", TDocKind::Archive, docx, kErrUnsupported},
  };
  for (const TCase& c : cases) {
    const TExtractResult r = ExtractDocument(c.kind, c.bytes);
    EXPECT_EQ(r.error, c.error) << c.name;
    // A failed document must not hand out the part of its text read before the fault.
    EXPECT_TRUE(r.text.empty()) << c.name;
  }
}

TEST(ExtractDocument, DamagedLegacyDocumentsFailInTheirHelper) {
  if (FindProgram("catdoc").empty()) GTEST_SKIP() << "catdoc is not installed";
  // A valid container signature followed by 600 meaningless bytes: it looks like a legacy document
  // at its start but has no structure behind it.
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\x01');
  const TExtractResult r = ExtractDocument(TDocKind::Doc, ole);
  // Any error will do, since the outcome depends on how the installed catdoc ends.
  EXPECT_NE(r.error, 0u);
}

TEST(ExtractDocument, AHelperThatOnlyReportsAnErrorFailsItsDocument) {
  // xls2csv answers a truncated sheet with "is not OLE file or Error" on its
  // errors and exit status 0: damage, not an empty document.
  if (FindProgram("xls2csv").empty()) GTEST_SKIP() << "xls2csv is not installed";
  const std::string xls = test::MakeLegacyXls("xlsword", 4711);
  // 700 bytes keep the container's 512-byte header and cut into what follows, so the file still
  // looks like the right format.
  const TExtractResult r = ExtractDocument(TDocKind::Xls, xls.substr(0, 700));
  EXPECT_EQ(r.error, kErrCorrupt) << r.text;
  // A helper that warns and still gives text keeps it.
  j8::testing::Sandbox sandbox;
  // The script writes to both its error output and its standard output and ends with status 0; the
  // text must win over the warning.
  const std::filesystem::path helper =
      sandbox.WriteFile("bin/catdoc", "#!/bin/sh\necho 'odd record' >&2\necho warnedword\n");
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  // The sandbox's bin comes first, so the script is found before an installed catdoc. The system
  // directories stay on the path for the commands that scripts run.
  sandbox.SetEnv("PATH", (sandbox.Root() / "bin").string() + ":/usr/bin:/bin");
  const TExtractResult warned = ExtractWithHelper(TDocKind::Doc, test::MakeLegacyDoc("x"), 5000);
  EXPECT_EQ(warned.error, 0u);
  EXPECT_NE(warned.text.find("warnedword"), std::string::npos);
}

TEST(ExtractDocument, TemplatesReadAsTheirDocuments) {
  const std::pair<const char*, const char*> cases[] = {
      {"letter.ott", "text-template"},
      {"sheet.ots", "spreadsheet-template"},
      {"slides.otp", "presentation-template"},
      {"drawing.otg", "graphics-template"},
  };
  for (const auto& [name, mimetype] : cases) {
    // The drawing's page reads as a presentation's does.
    const std::string kind = std::string(mimetype).starts_with("graphics") ? "presentation"
                             : std::string(mimetype).substr(0, std::string(mimetype).find('-'));
    std::string bytes = test::MakeOpenDocumentRuns(kind, "templateword");
    ASSERT_EQ(DetectKind(name, bytes), TDocKind::OpenDocument) << name;
    const TExtractResult r = ExtractDocument(DetectKind(name, bytes), bytes);
    EXPECT_EQ(r.error, 0u) << name;
    EXPECT_NE(r.text.find("templateword"), std::string::npos) << name << ": " << r.text;
    // A namespace declaration in the text would mean that raw XML was passed through as words.
    EXPECT_EQ(r.text.find("xmlns"), std::string::npos) << name << ": " << r.text;
    // A bit flipped in its signature is a damaged document, not one no
    // filter reads.
    bytes[1] = static_cast<char>(bytes[1] ^ 0x04);
    // The flip turns the K of "PK" (0x4B) into O (0x4F). The kind is still OpenDocument, because
    // the extension decides before the content is looked at.
    EXPECT_EQ(ExtractDocument(DetectKind(name, bytes), bytes).error, kErrCorrupt) << name;
  }
  // A style template has no body; its page styles' headers hold its words.
  const std::string styles_only = MakeArchive(
      {{"mimetype", "application/vnd.oasis.opendocument.text-template"},
       {"styles.xml",
        test::Wrapped("<office:styles><style:style style:name=\"Standard\">stylename</style:style></office:styles>"
                      "<office:master-styles><style:master-page><style:header><text:p>headerword</text:p>"
                      "</style:header></style:master-page></office:master-styles>",
                      "office:document-styles", "xmlns:office=\"urn:o\" xmlns:style=\"urn:s\" xmlns:text=\"urn:t\"")}});
  const TExtractResult styled = ExtractDocument(DetectKind("Simple.ott", styles_only), styles_only);
  EXPECT_EQ(styled.error, 0u);
  // Comparing the whole text also shows that "stylename", which stands in the styles and not in a
  // header, is left out.
  EXPECT_EQ(styled.text, "headerword\n");
  EXPECT_EQ(DetectKind("memo.dotx", ""), TDocKind::Docx);
  EXPECT_EQ(DetectKind("budget.xltx", ""), TDocKind::Xlsx);
  EXPECT_EQ(DetectKind("deck.potx", ""), TDocKind::Pptx);
}

TEST(ExtractDocument, AHelperThatHangsIsEndedAndItsDocumentFails) {
  j8::testing::Sandbox sandbox;
  // exec makes the shell become sleep, so the process that was started is itself the one that
  // hangs and no child is left behind when it is ended.
  const std::filesystem::path helper = sandbox.WriteFile("bin/catdoc", "#!/bin/sh\nexec sleep 60\n");
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  sandbox.SetEnv("PATH", (sandbox.Root() / "bin").string() + ":/usr/bin:/bin");
  // The last argument limits how long the helper may run; it must stay well below the script's
  // sleep for the test to mean anything.
  const TExtractResult r = ExtractWithHelper(TDocKind::Doc, test::MakeLegacyDoc("docword"), 200);
  EXPECT_EQ(r.error, kErrCorrupt);
  // The private copy the helper read is gone with it.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.Root()))
    EXPECT_NE(entry.path().filename().string().rfind("j8x-", 0), 0u) << entry.path();
}

TEST(ExtractDocument, MutatedDocumentsNeverCrashTheReaders) {
  // A bounded run: every in-process reader gets damaged copies of its own
  // kind (bytes overwritten, the tail cut) and must answer, text or error.
  const std::pair<TDocKind, std::string> seeds[] = {
      {TDocKind::Docx, test::MakeDocx("alpha beta")},
      {TDocKind::Xlsx, test::MakeXlsx("alpha", "1")},
      {TDocKind::Pptx, test::MakePptx("alpha")},
      {TDocKind::OpenDocument, test::MakeOdt("alpha")},
      {TDocKind::Pdf, test::MakePdf("alpha beta")},
      {TDocKind::Html, "<html><p>a &#x41; &#99999999; &amp</p><script>x</script><style"},
      {TDocKind::Plain, "caf\xC3\xA9 \xFF\xFE odd"},
  };
  // A fixed seed gives the same damage on each run, so a failure can be repeated. Changing a seed
  // document or the number of rounds changes the damage that follows.
  uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  int errors = 0;
  for (const auto& [kind, bytes] : seeds) {
    for (int round = 0; round < 60; ++round) {
      std::string damaged = bytes;
      // Overwrites 1 to 8 bytes, depending on the round. The value is the top byte of the
      // generator, whose low bits repeat after short periods.
      for (int k = 0; k < 1 + round % 8; ++k)
        damaged[next() % damaged.size()] = static_cast<char>(next() >> 24);
      // Every third round also cuts the tail, to a length from 0 to one below the full size, so
      // empty input can occur too.
      if (round % 3 == 0) damaged.resize(next() % damaged.size());
      const TExtractResult r = ExtractDocument(kind, damaged);
      errors += r.error != 0;
    }
  }
  // Of the 420 damaged documents at least one must be refused, which shows that the damage reaches
  // the readers. The exact number is left open.
  EXPECT_GT(errors, 0);
}

TEST(DetectKind, ExtensionFirstThenContent) {
  struct TCase {
    const char* name;
    std::string head;
    TDocKind kind;
  };
  // Beyond the plain cases: an upper-case extension counts, only the last of two extensions counts
  // ("x.tar.gz" goes by gz), and the dot of a directory ("/a.b/noext") is no extension. The xz row
  // gives its length, 6, to keep the NUL at its end.
  const TCase cases[] = {
      {"/a/Report.PDF", "", TDocKind::Pdf},          {"/a/x.docx", "", TDocKind::Docx},
      {"/a/x.tar.gz", "", TDocKind::Archive},        {"/a/x.txt", "%PDF-1.4", TDocKind::Plain},
      {"/a/noext", "%PDF-1.7", TDocKind::Pdf},       {"/a/noext", "{\\rtf1", TDocKind::Rtf},
      {"/a/noext", "PK\x03\x04", TDocKind::Archive}, {"/a.b/noext", "plain", TDocKind::Unknown},
      {"/a/noext", "BZh91AY&SY", TDocKind::Archive}, {"/a/noext", "BZh is a word", TDocKind::Unknown},
      {"/a/noext", std::string("\xFD" "7zXZ\0", 6), TDocKind::Archive},
  };
  for (const TCase& c : cases) EXPECT_EQ(DetectKind(c.name, c.head), c.kind) << c.name;
}

TEST(ArchiveWalker, ListsRegularMembersOfZipAndCompressedTar) {
  for (const auto& [format, filter] : {std::pair<std::string, std::string>{"zip", ""}, {"tar", "gzip"}}) {
    TArchiveWalker walker(MakeArchive({{"a.txt", "alpha"}, {"sub/b.doc", "beta!"}}, format, filter));
    ASSERT_EQ(walker.Open(), 0u) << format;
    TArchiveMember m;
    uint32_t error = 1;
    ASSERT_TRUE(walker.Next(m, error)) << format;
    EXPECT_EQ(m.name, "a.txt");
    EXPECT_EQ(m.size, 5u);
    // Must match the time MakeArchive gives its members. It is an even number of seconds, so the
    // two-second steps of zip and of the packed form lose nothing.
    EXPECT_EQ(m.packed_date, PackDateTime(1700000000));
    std::string data;
    EXPECT_EQ(walker.ReadData(100, data), 0u);
    EXPECT_EQ(data, "alpha");
    ASSERT_TRUE(walker.Next(m, error));
    EXPECT_EQ(m.name, "sub/b.doc");
    // "beta!" has 5 bytes and the limit is 3. The refusal concerns this member only: the next call
    // still reports a normal end with error 0.
    EXPECT_EQ(walker.ReadData(3, data), kErrCorrupt) << "a member above the limit is refused";
    EXPECT_FALSE(walker.Next(m, error));
    EXPECT_EQ(error, 0u);
  }
}

TEST(ArchiveWalker, DamageEndsTheWalkWithAnError) {
  // Bytes that do not compress, so that the cut falls inside the first member.
  std::string noise(20000, '\0');
  uint32_t seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  const std::string zip = MakeArchive({{"a.bin", noise}, {"b.txt", "bbb"}});
  TArchiveWalker walker(zip.substr(0, zip.size() / 2));
  // The start of the archive is intact, so Open succeeds and the damage shows up only later.
  ASSERT_EQ(walker.Open(), 0u);
  TArchiveMember m;
  uint32_t error = 0, read_error = 0;
  int members = 0;
  std::string data;
  // Next still answers true for the cut member, whose header is whole; it is ReadData that reports
  // the missing bytes. The second member is never reached, so one is counted.
  while (walker.Next(m, error)) {
    ++members;
    read_error = walker.ReadData(1 << 20, data);
  }
  EXPECT_EQ(members, 1);
  EXPECT_EQ(read_error, kErrCorrupt);
}

TEST(PackDateTime, PacksLocalTimeAndClampsYears) {
  // tm_mon counts from 0, so 6 is July and comes out as 7. With tm_isdst at -1, mktime works out
  // daylight saving itself, which keeps the hour at 15 in the local zone.
  struct tm t {};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 4;
  t.tm_hour = 15;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  const uint32_t p = PackDateTime(mktime(&t));
  // The year takes the top 7 bits and counts from 1980: 2005 gives 25. Seconds are stored halved
  // in 5 bits, so 9 becomes 4 and the odd second is lost.
  EXPECT_EQ(p >> 25, 25u);
  EXPECT_EQ((p >> 21) & 0xF, 7u);
  EXPECT_EQ((p >> 16) & 0x1F, 4u);
  EXPECT_EQ((p >> 11) & 0x1F, 15u);
  EXPECT_EQ((p >> 5) & 0x3F, 5u);
  EXPECT_EQ(p & 0x1F, 4u);
  EXPECT_EQ(PackDateTime(0) >> 25, 0u) << "before 1980 becomes 1980";
}

TEST(SplitIntoPieces, PiecesFitAndEndAfterBlanks) {
  std::string text;
  for (int i = 0; text.size() < 50000; ++i) text += "word" + std::to_string(i) + (i % 7 ? " " : "\n");
  // Index 10 is the 1 of "word1", as "word0" and its line end fill 0 to 5. It must come back as a
  // blank, with the length unchanged.
  text[10] = '\0';  // a NUL would end the engine's text
  const auto pieces = SplitIntoPieces(text);
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  for (const std::string& p : pieces) {
    EXPECT_LE(p.size(), kMaxPiece);
    // The last piece, told by its address, may end anywhere; the others must end behind a blank or
    // line end, so no word is split.
    EXPECT_TRUE(p.back() == ' ' || p.back() == '\n' || &p == &pieces.back());
    joined += p;
  }
  EXPECT_EQ(joined.size(), text.size());
  EXPECT_EQ(joined[10], ' ');

  // A text without blanks is cut at UTF-8 character boundaries.
  std::string wide;
  while (wide.size() < 30000) wide += "\xC3\xA9";
  // The leading "x" moves each two-byte character to an odd offset, so a plain cut at an even
  // limit would fall inside one. A piece ending in 0xC3, the first byte of the pair, would show
  // it.
  for (const std::string& p : SplitIntoPieces("x" + wide)) {
    EXPECT_LE(p.size(), kMaxPiece);
    EXPECT_NE(static_cast<unsigned char>(p.back()), 0xC3u) << "a character was split";
  }
}

}  // namespace
}  // namespace j8::extract
