/*
 * Checks how files and folders become database items, from the pure helpers on paths, flags and
 * type names up to whole runs of the indexer. An indexer test writes real files below the sandbox
 * tree, passes their paths to IndexPath and reads the stored fields back from the engine. Settings
 * count at the moment a file is indexed or checked, so extensions and folder rules are set before
 * the call they should affect. The text client only records requests, so a requested text never
 * arrives.
 */
#include "scan/file_record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/str_utils.h"
#include "scan/document_viewer.h"
#include "scan/file_scan_test_fixture.h"
#include "scan/file_type_names.h"
#include "testing/sandbox.h"

namespace j8::testing {
namespace {

namespace fs = std::filesystem;

TEST(FileRecordHelpers, FlagsUidAndArchivePaths) {
  // The texts come in the order of positions 3, 2, 1, so "101" names the folder before the skipped
  // mark, and each word keeps its trailing blank.
  EXPECT_EQ(FileFlagsText("101"), "Folder Skipped ");
  EXPECT_EQ(FileFlagsText("011"), "Folder Indexed ");
  EXPECT_EQ(FileFlagsText(""), "");
  EXPECT_EQ(FileFlagsText("10"), "");
  // The identity number: CRC of the lower-cased name xor that of the
  // lower-cased path without its separator.
  EXPECT_EQ(MakeFileUid("c:\\docs", "a.txt"), 2508629109u);
  // Case and the closing separator do not change the number, so two files whose names differ only
  // in case share one uid. A look-up by uid must still compare the texts.
  EXPECT_EQ(MakeFileUid("/Docs/", "A.TXT"), MakeFileUid("/docs", "a.txt"));
  struct Case {
    const char* path;
    const char* archive;
  } cases[] = {
      {"/docs/a.zip/sub/b.txt", "/docs/a.zip"},
      {"/docs/A.ZIP/b.txt", "/docs/A.ZIP"},
      {"/docs/x.tar", "/docs/x.tar"},
      {"/docs/plain/b.txt", ""},
      // An archive extension counts only at the end of a name.
      {"/my.zed/a.txt", ""},
      {"/x.tarot/a.txt", ""},
  };
  // The last two cases begin with a real archive extension: ".zed" with ".z" and ".tarot" with
  // ".tar". A plain substring search would cut the path there. The second case shows that the
  // result keeps the case of the input.
  for (const Case& c : cases) EXPECT_EQ(GetArchivePath(c.path), c.archive) << c.path;
  EXPECT_TRUE(IsArchive("/d/a.Zip"));
  EXPECT_FALSE(IsArchive("/d/zip"));
  // The extension must belong to the last name; the one of a folder further up does not count
  // here, unlike in GetArchivePath.
  EXPECT_FALSE(IsArchive("/d.zip/readme"));
}

TEST(FileRecordFields, StorageAndIndexTexts) {
  TFileRecord r;
  r.Name = "Report.TXT";
  r.Path = "/Home/Ann/";
  // The whole part counts days from 1899-12-30 and the fraction is the time of day, so .5 is noon.
  r.Date = 38418.5;  // 2005-03-07 noon
  r.TypeText = "plain text document, .txt";
  r.Flags = "000";
  r.ContentStat = 7;
  // Too large for 32 bits, as the uid below is too large for a signed int; a narrowing on the way
  // to the text would change the digits.
  r.Size = 1234567890123;
  r.Uid = 4000000000u;
  std::string t;
  struct Case {
    int field;
    const char* stored;
  } cases[] = {{0, "Files"},
               {1, "File (plain text document, .txt)"},
               {2, "Report.TXT"},
               {3, "/Home/Ann/"},
               {4, "38418.5"},
               {5, "1234567890123"},
               {8, "Files"},
               {11, ""},
               {59, "4000000000"},
               {71, "7"},
               {6, ""},
               {7, ""}};
  // Flags without a set position are stored as an empty text, not as "000", which is why field 11
  // is expected empty here.
  for (const Case& c : cases) {
    r.GetFieldTextForStorage(c.field, t);
    EXPECT_EQ(t, c.stored) << c.field;
  }
  for (int f : {0, 2, 3, 5, 59}) EXPECT_FALSE(r.IsDifferentFieldTextForIndexing(f)) << f;
  // The date is stored as a number but indexed as readable text, so it needs a text of its own for
  // indexing. The fields in the loop above are indexed just as they are stored.
  ASSERT_TRUE(r.IsDifferentFieldTextForIndexing(4));
  r.GetFieldTextForIndexing(4, t);
  EXPECT_EQ(t, "2005-03-07 12:00 PM");
  r.Flags = "101";
  r.GetFieldTextForStorage(11, t);
  EXPECT_EQ(t, "101");
  r.GetFieldTextForIndexing(11, t);
  EXPECT_EQ(t, "Folder Skipped ");
  r.Clear();
  EXPECT_TRUE(r.Name.empty() && r.Path.empty() && r.Size == 0 && r.Uid == 0 && !r.HasContent);
}

// Runs the type names against a private MIME database. GetFileTypeName is a free function whose
// cache outlives the fixture, so the database is reloaded at both ends, and in SetUp only after
// the environment and the files are in place.
class FileTypeNames : public SandboxTest {
 protected:
  void SetUp() override {
    // A small MIME database of our own, and no system one.
    sandbox_.SetEnv("XDG_DATA_DIRS", (sandbox_.Root() / "none").string());
    // Each line holds weight, type and name pattern. The .log pattern occurs twice, so the weights
    // 60 and 40 must decide, and application/x-thing gets no type file below, so it has no comment
    // text to show.
    sandbox_.WriteFile("home/.local/share/mime/globs2",
                       "# comment\n50:text/plain:*.txt\n60:text/x-log:*.log\n40:text/other:*.log\n"
                       "50:application/x-thing:*.thing\n50:text/x-readme:README\n");
    // The second comment carries a language mark and must not replace the plain one.
    sandbox_.WriteFile("home/.local/share/mime/text/plain.xml",
                       "<mime-type><comment>plain text document</comment>"
                       "<comment xml:lang=\"de\">Textdokument</comment></mime-type>");
    sandbox_.WriteFile("home/.local/share/mime/text/x-log.xml",
                       "<mime-type><comment>log &amp; trace</comment></mime-type>");
    sandbox_.WriteFile("home/.local/share/mime/inode/directory.xml",
                       "<mime-type><comment>folder</comment></mime-type>");
    ReloadMimeDatabaseForTesting();
  }
  void TearDown() override { ReloadMimeDatabaseForTesting(); }
};

// A name is built from the type's comment, a comma and the lower-cased extension. Without a
// comment the extension stands alone, and without an extension the answer is "Unknown"; the dot in
// "/a.b/noext" belongs to the folder and gives none.
TEST_F(FileTypeNames, CommentCommaExtensionAndTheUnknownRule) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/a/Report.TXT", "plain text document, .txt"},
      {"/a/trace.log", "log & trace, .log"},  // the higher weight wins
      {"/a/x.thing", ".thing"},               // a type without a type file
      {"/a/x.qqq", ".qqq"},
      {"/a/README", "Unknown"},
      {"/a.b/noext", "Unknown"},
  };
  for (int pass = 0; pass < 2; ++pass)  // the second pass answers from the cache
    for (const Case& c : cases) EXPECT_EQ(GetFileTypeName(c.path, false), c.type) << c.path;
  EXPECT_EQ(GetFileTypeName("/a/b/", true), "folder");
}

TEST(FileRecordHelpers, ContentTestOfAttachments) {
  ResetVarConduitsForTesting();  // the default content size limit
  bool usable = false;
  DocumentViewerSeams().Available = [&] { return usable; };
  struct Case {
    const char* name;
    int64_t size;
    bool without_viewer, with_viewer;
  } cases[] = {
      {"a.pdf", 10, false, true}, {"a.PDF", 10, false, true},      {"a.mp3", 10, false, false},
      {"a.doc", 10, true, true},  {"a.doc", 31457281, true, true}, {"a.doc", 31457282, false, false},
      {"noext", 10, true, true},
  };
  // Each case runs in both viewer states, and only the PDFs may change their answer. The two large
  // sizes sit on either side of the border: 31457281 bytes still pass, one byte more does not.
  for (const Case& c : cases) {
    usable = false;
    EXPECT_EQ(ShouldIndexFileContent(c.name, c.size), c.without_viewer) << c.name << " " << c.size;
    usable = true;
    EXPECT_EQ(ShouldIndexFileContent(c.name, c.size), c.with_viewer) << c.name << " " << c.size;
  }
  // The seam is global and its lambda refers to a local of this test, so it must be cleared before
  // the test returns.
  DocumentViewerSeams().Available = nullptr;
}

class FileIndexerTest : public FileIndexTest {
 protected:
  // Indexes a path, expects it to be added and answers its item. The look-up needs the two forms
  // of a folder: "/t/Docs/a.txt" is split into "/t/Docs" and "a.txt", while "/t/Docs/" stays whole
  // and gets the name "Docs". For "/" no name is left, so "ROOT" is used. When an earlier item of
  // the path exists, IndexPath removes it and the answer is the new one.
  int Add(const std::string& path) {
    EXPECT_EQ(indexer->IndexPath(path, -1, false), kIndexAdded) << path;
    const std::string folder = path.back() == '/' ? path : path.substr(0, path.rfind('/'));
    std::string name = path.back() == '/' ? fs::path(path.substr(0, path.size() - 1)).filename().string()
                                          : path.substr(path.rfind('/') + 1);
    if (name.empty()) name = "ROOT";
    return indexer->FindFileItem(folder, name);
  }
};

TEST_F(FileIndexerTest, FilesAndFoldersKeepTheirCaseAndAreFoundExactly) {
  SetExtensions({".txt"});
  const std::string upper = Write("Docs/Report.txt", "hello");
  const std::string lower = Write("Docs/report.txt", "hi");
  const int a = Add(upper);
  const int b = Add(lower);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b) << "names that differ in case are different files";
  EXPECT_EQ(Field(2, a), "Report.txt");
  EXPECT_EQ(Field(3, a), tree + "/Docs/");
  EXPECT_EQ(Field(5, a), "5");
  EXPECT_EQ(Field(71, a), "1");
  // The second position is set as soon as the text is requested, although this client never
  // delivers any.
  EXPECT_EQ(Field(11, a), "010");
  // The uid is the same for "/docs" and "/Docs", so only the exact comparison of the path rejects
  // this look-up.
  EXPECT_EQ(indexer->FindFileItem(tree + "/docs", "Report.txt"), -1) << "paths compare exactly";
  ASSERT_EQ(text.requests.size(), 2u);
  EXPECT_EQ(text.requests[0].Path, upper);
  EXPECT_EQ(text.requests[0].ItemNum, a);
  EXPECT_EQ(text.requests[0].Field, 7);
  EXPECT_EQ(text.requests[0].Mode, 1);

  const int folder = Add(tree + "/Docs/");
  ASSERT_GE(folder, 0);
  EXPECT_EQ(Field(2, folder), "Docs");
  EXPECT_EQ(Field(3, folder), tree + "/Docs/");
  EXPECT_EQ(Field(11, folder), "001");
  EXPECT_EQ(Field(71, folder), "0");
  EXPECT_EQ(Field(1, folder), "File (folder)");

  const int root = Add("/");
  ASSERT_GE(root, 0);
  EXPECT_EQ(Field(2, root), "ROOT");
  EXPECT_EQ(Field(3, root), "/");
}

TEST_F(FileIndexerTest, StatusCodesFollowRulesSizeAndExtensions) {
  rules.Add(tree + "/names/", frkNamesOnly);
  rules.Add(tree + "/all/", frkAllContent);
  // Rules added to the list are sorted and linked first, then the evaluator's cache is dropped so
  // that no answer found under the earlier rules is used again.
  rules.Sort();
  rules.LinkFileRoots();
  evaluator->InvalidateFolderRuleCache();
  SetExtensions({".txt"});
  struct Case {
    const char* rel;
    size_t size;
    const char* status;
    const char* flags;
  } cases[] = {
      {"plain/a.txt", 10, "1", "010"},      {"plain/a.bin", 10, "7", ""}, {"plain/big.txt", 1002, "5", ""},
      {"plain/edge.txt", 1001, "1", "010"}, {"names/a.txt", 10, "6", ""}, {"all/a.bin", 10, "1", "010"},
  };
  // The fixture's limit is 1000, and the border lies one byte above it: 1001 bytes still get their
  // text requested, 1002 give status 5. The folder rules win over the extension list both ways: a
  // listed .txt below names/ gives 6, an unlisted .bin below all/ gives 1.
  for (const Case& c : cases) {
    const int item = Add(Write(c.rel, std::string(c.size, 'x')));
    ASSERT_GE(item, 0) << c.rel;
    EXPECT_EQ(Field(71, item), c.status) << c.rel;
    EXPECT_EQ(Field(11, item), c.flags) << c.rel;
  }
  // Without a text client the text is not available: status 10.
  text.enabled = false;
  const int item = Add(Write("plain/b.txt", "x"));
  EXPECT_EQ(Field(71, item), "10");
  EXPECT_EQ(Field(11, item), "");
}

TEST_F(FileIndexerTest, ReindexFollowsDateContentSizeAndExtensionList) {
  SetExtensions({".txt"});
  const std::string path = Write("d/a.txt", "abc");
  int item = Add(path);
  ASSERT_GE(item, 0);
  int found = -1;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/d", "a.txt", nullptr, found));
  EXPECT_EQ(found, item);
  ShiftMtime(path, 5);  // within the 5.184 seconds of tolerance
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/d", "a.txt", nullptr, found));
  // Together with the 5 seconds before, the file is now 6 seconds off the stored date. The
  // tolerance is 0.00006 of a day, which is 5.184 seconds.
  ShiftMtime(path, 1);
  EXPECT_TRUE(indexer->NeedsReindex(tree + "/d", "a.txt", nullptr, found));

  // Indexed with text, then too large: text no longer wanted (4), stored
  // again without it (5).
  item = Add(path);
  // The file grows from 3 to 2003 bytes, well past the limit of 1000. Writing also sets its time
  // to now, which the shift below moves behind the stored date.
  std::ofstream(path, std::ios::app) << std::string(2000, 'y');
  ShiftMtime(path, -100);  // the date went back: only the content rule decides
  found = item;
  TFindData now;
  ASSERT_TRUE(FindFileData(path, now));
  // Without listing data the item is judged by its stored size of 3 bytes, so its text still
  // counts as wanted. The next line passes the new size and gets the opposite answer.
  EXPECT_EQ(indexer->ComputeContentStatus(item, "", nullptr), kStatusTextIndexed) << "the stored size";
  EXPECT_EQ(indexer->ComputeContentStatus(item, path, &now), kStatusTextUnwanted);
  EXPECT_TRUE(indexer->NeedsReindex(tree + "/d", "a.txt", nullptr, found));
  const int again = Add(path);
  EXPECT_EQ(Field(71, again), "5");
  EXPECT_EQ(Field(11, again), "");
  EXPECT_TRUE(db->IsRemovedOrInvalid(item)) << "the old item goes once the new one is in";

  // An extension added to the content list: text now wanted (2).
  const std::string doc = Write("d/b.xyz", "q");
  const int b = Add(doc);
  EXPECT_EQ(Field(71, b), "7");
  found = b;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/d", "b.xyz", nullptr, found));
  SetExtensions({".txt", ".xyz"});
  // The status is worked out from the current extension list, not read from field 71, which still
  // holds 7.
  EXPECT_EQ(indexer->ComputeContentStatus(b, "", nullptr), kStatusTextMissing);
  EXPECT_TRUE(indexer->NeedsReindex(tree + "/d", "b.xyz", nullptr, found));
  // ... but not while no text can be had.
  text.enabled = false;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/d", "b.xyz", nullptr, found));
}

// A full scan reads the file items once and answers its look-ups and checks
// from them: the answers must be the engine's, also for items the scan adds,
// replaces or loses while it runs.
TEST_F(FileIndexerTest, ItemsReadAtAFullScanAnswerAsTheEngineDoes) {
  SetExtensions({".txt"});
  const std::string a = Write("k/a.txt", "abc");
  const std::string upper = Write("k/A.txt", "abc");
  // This file and the folder item of k/ have the same path and the same name, and so the same uid.
  // Only the folder flag tells them apart, so the known items must also be matched by their kind.
  const std::string same = Write("k/k", "a file named as its folder");
  const int ia = Add(a), iupper = Add(upper), isame = Add(same), ifolder = Add(tree + "/k/");
  ASSERT_TRUE(ia >= 0 && iupper >= 0 && isame >= 0 && ifolder >= 0);
  ASSERT_NE(isame, ifolder);

  // From here the look-ups are answered from the list read now, with the engine asked only whether
  // an item still exists.
  indexer->LoadKnownItems();
  ASSERT_TRUE(indexer->KnownItemsLoaded());
  EXPECT_EQ(indexer->FindFileItem(tree + "/k", "a.txt"), ia);
  EXPECT_EQ(indexer->FindFileItemInFolder(tree + "/k", "A.txt"), iupper);
  EXPECT_EQ(indexer->FindFileItem(tree + "/k", "k"), isame);
  EXPECT_EQ(indexer->FindFileItem(tree + "/k/", "k"), ifolder);
  EXPECT_EQ(indexer->FindFileItem(tree + "/K", "a.txt"), -1) << "paths compare exactly";
  int found = -1;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/k", "a.txt", nullptr, found));
  EXPECT_EQ(found, ia);
  found = -1;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/k/", "", nullptr, found)) << "the folder's own item";
  EXPECT_EQ(found, ifolder);

  // A changed file is indexed again: the new item is found, the old is gone.
  ShiftMtime(a, 60);
  found = -1;
  EXPECT_TRUE(indexer->NeedsReindex(tree + "/k", "a.txt", nullptr, found));
  EXPECT_EQ(indexer->IndexPath(a, found, false), kIndexAdded);
  const int again = indexer->FindFileItem(tree + "/k", "a.txt");
  EXPECT_GT(again, ia);
  EXPECT_TRUE(db->IsRemovedOrInvalid(ia));
  found = -1;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/k", "a.txt", nullptr, found)) << "the new item's own date";
  // An item removed by someone else is not found.
  plat::ComPtr<IJ8OneUse> token;
  ASSERT_TRUE(db->CanModifyIndex(token));
  // The item is removed behind the indexer's back, so the list still holds it. The look-up must
  // notice that the engine no longer has it.
  db->RemoveFromIndex(token.Get(), iupper);
  token = nullptr;
  EXPECT_EQ(indexer->FindFileItem(tree + "/k", "A.txt"), -1);

  // Enough new items that the table grows again and again.
  std::vector<int> added;
  // The table may be at most three quarters full: 8192 slots take 6144 items, so 9000 need 16384.
  for (int i = 0; i < 9000; ++i) added.push_back(Add(Write("many/f" + std::to_string(i))));
  for (int i = 0; i < 9000; i += 997)
    EXPECT_EQ(indexer->FindFileItem(tree + "/many", "f" + std::to_string(i)), added[static_cast<size_t>(i)]);
  // The replaced item had the same path and name, so a rebuilt table must not lead back to it.
  EXPECT_EQ(indexer->FindFileItem(tree + "/k", "a.txt"), again) << "the newer item survives the growth";
  EXPECT_EQ(indexer->FindFileItem(tree + "/k", "k"), isame);

  indexer->DropKnownItems();
  EXPECT_EQ(indexer->FindFileItem(tree + "/many", "f42"), added[42]) << "from the engine again";
}

// The run ended (a crash, a kill) while a file's text was on its way: the
// next run's scan indexes the file again instead of keeping it found by name
// only.
TEST_F(FileIndexerTest, AFileWhoseTextARunLeftUnfinishedIsIndexedAgain) {
  SetExtensions({".txt"});
  const std::string cut = Write("d/cut.txt", "heron");
  const std::string done = Write("d/done.bin", "egret");  // names only: nothing to come
  const int item = Add(cut);
  ASSERT_GE(item, 0);
  ASSERT_GE(Add(done), 0);
  ASSERT_EQ(Field(11, item), "010");  // text requested, never delivered
  // The next run: a new engine loads what the store holds.
  adapter.reset();
  db.reset();
  // The database object goes before the engine it works on, and the adapter before the database it
  // refers to. Nothing of the first run may be left when the engine is loaded again.
  ReleaseEngine();
  std::string why;
  ASSERT_TRUE(LoadEngineFrom(j8::test::ProgramFolder(), &why)) << why;
  db = std::make_unique<TAllDatabase>(ALL_DB, "All", "all", DataFolder());
  db->LoadNow();
  adapter = std::make_unique<TScanDatabaseAdapter>(*db);
  // The host keeps a plain pointer, which still names the destroyed adapter until it is set here.
  host.adapter = adapter.get();
  int found = -1;
  EXPECT_TRUE(indexer->NeedsReindex(tree + "/d", "cut.txt", nullptr, found));
  EXPECT_EQ(found, item);
  found = -1;
  EXPECT_FALSE(indexer->NeedsReindex(tree + "/d", "done.bin", nullptr, found));
  EXPECT_GE(found, 0);
}

TEST_F(FileIndexerTest, VanishedExcludedAndRetriedFiles) {
  const std::string path = Write("v/gone.txt");
  const int item = Add(path);
  ASSERT_GE(item, 0);
  fs::remove(path);
  // A missing file is a final result, so IndexPath also removes the item it looked up; only the
  // results that ask for a later attempt keep it.
  EXPECT_EQ(indexer->IndexPath(path, -1, false), kIndexMissing);
  EXPECT_TRUE(db->IsRemovedOrInvalid(item));

  const std::string kept = Write("x/keep.txt");
  const int k = Add(kept);
  rules.Add(tree + "/x/", frkExclude);
  rules.Sort();
  rules.LinkFileRoots();
  evaluator->InvalidateFolderRuleCache();
  EXPECT_EQ(indexer->IndexPath(kept, -1, false), kIndexExcluded);
  EXPECT_TRUE(db->IsRemovedOrInvalid(k)) << "a newly excluded file loses its item";

  // A symbolic link is an item of its own, also when it points to a folder,
  // but never a folder of the index.
  fs::create_symlink(kept, tree + "/link.txt");
  EXPECT_EQ(indexer->IndexPath(tree + "/link.txt", -1, false), kIndexAdded);
  Write("y/f.txt");
  fs::create_directory_symlink(tree + "/y", tree + "/dirlink");
  EXPECT_EQ(indexer->IndexPath(tree + "/dirlink", -1, false), kIndexAdded);
  EXPECT_EQ(indexer->IndexPath(tree + "/dirlink/", -1, false), kIndexMissing) << "not a folder";
  int none = 0;
  // An empty name is refused when the folder does not end with "/". The number starts at 0 to show
  // that a refusal sets it to -1.
  EXPECT_EQ(indexer->IndexFile(tree, "", none), kIndexExcluded);
  EXPECT_EQ(none, -1);
}

TEST_F(FileIndexerTest, WalkPhaseAddsOneNewNameInTen) {
  indexer->WalkPhase = true;
  int added = 0, deferred = 0;
  for (int i = 0; i < 20; ++i) {
    const uint8_t r = indexer->IndexPath(Write("w/f" + std::to_string(i) + ".bin"), -1, false);
    (r == kIndexAdded ? added : deferred) += 1;
    // The count above puts every result other than kIndexAdded under deferred, so this line makes
    // sure nothing else slipped in.
    EXPECT_TRUE(r == kIndexAdded || r == kIndexDeferred);
  }
  EXPECT_EQ(added, 2);
  EXPECT_EQ(deferred, 18);
  // Each deferred file counts 1024 units of work, 18432 in all; the two added ones count none
  // here.
  EXPECT_EQ(indexer->WorkUnits, 18 * 1024);
}

TEST_F(FileIndexerTest, RefusedTextRequestCountsAsAnError) {
  SetExtensions({".txt"});
  // The start value -2 is neither an item nor the -1 of a failed look-up, so a callback that never
  // ran cannot pass for a match.
  int failed = -2, code = 0;
  indexer->OnContentError = [&](int item, int c) { failed = item, code = c; };
  text.accept = false;
  const int item = Add(Write("r/a.txt"));
  EXPECT_EQ(failed, item);
  EXPECT_EQ(code, -1);
}

TEST_F(FileIndexerTest, StatusTextOfAnItem) {
  SetExtensions({".txt"});
  const int requested = Add(Write("s/a.txt"));
  const int excluded_ext = Add(Write("s/a.bin"));
  // The line goes by the item's flags and status, so a text that was only requested already reads
  // as indexed.
  EXPECT_EQ(GetFileIndexStatusText(false, requested), "file indexed");
  EXPECT_EQ(GetFileIndexStatusText(false, excluded_ext), "file not indexed: $C=excluded extension");
  EXPECT_EQ(GetFileIndexStatusText(true, requested), "");
  const int folder = Add(tree + "/s/");
  EXPECT_EQ(GetFileIndexStatusText(false, folder), "");
}

}  // namespace
}  // namespace j8::testing
