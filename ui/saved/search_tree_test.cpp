/*
 * Runs the search tree against real files in a sandbox folder, with no widgets and no user. The
 * fixture joins a catalogue, a recorder of messages and a tree; its helpers write saved searches
 * and print the tree as one line. Each test changes the tree, then compares that line, and where
 * files are concerned also the disk, the catalogue and the recorded messages. Nodes, selection and
 * catalogue carry over between the steps of a test, so a step moved or removed changes what later
 * ones expect.
 */
#include "ui/saved/search_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/sandbox.h"

namespace j8 {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileForTest;

// Stands in for the user: every question gets the preset answer. Text returns the key itself, so
// expected messages are spelled with keys and do not depend on the English wording.
class RecordingMessages : public ITreeMessages {
 public:
  void Error(const std::string& text, const std::string&) override { errors.push_back(text); }
  bool Confirm(const std::string& text, const std::string& title) override {
    confirms.push_back(title + ": " + text);
    return answer;
  }
  std::string Text(const std::string& key) override { return key; }
  std::vector<std::string> errors, confirms;
  bool answer = true;
};

class SearchTreeTest : public testing::SandboxTest {
 protected:
  SearchTreeTest() {
    folder_ = (sandbox_.Root() / "saved").string();
    fs::create_directories(folder_);
    catalogue_.SetFolder(folder_);
  }
  // Writes the file first and then adds an entry of the same name and type, so file and catalogue
  // agree. The catalogue takes ownership of the entry; the pointer returned is the one it hands
  // back.
  TSearchNodeData* Saved(const std::string& name, uint8_t type = kStateUser) {
    TSearchState s;
    s.TabName = "Email";
    s.Search = name;
    s.Type = type;
    s.Folder = folder_;
    s.SetFileNameFromStem(name);
    s.SaveToFile();
    auto e = std::make_unique<TSearchNodeData>();
    e->Name = name;
    e->Category = type;
    return catalogue_.Add(std::move(e));
  }
  // Prints captions only, with children in parentheses: folder F holding B and A gives "F(B,A)".
  // An empty folder looks just like a search, so the tests choose captions that tell them apart.
  std::string Shape(const TTreeNode& n) const {
    std::string s;
    for (const auto& c : n.Children) {
      s += c->Caption;
      if (!c->Children.empty()) s += "(" + Shape(*c) + ")";
      s += c.get() != n.Children.back().get() ? "," : "";
    }
    return s;
  }
  std::string folder_;
  TSavedSearchCatalogue catalogue_;
  RecordingMessages messages_;
  // Keeps references to the two members above, so it must stay declared after them: it is then
  // built last and destroyed first.
  TSearchTree tree_{catalogue_, messages_, nullptr};
};

TEST_F(SearchTreeTest, TheTreeFileRoundTripsAndNodesWithoutASearchAreDropped) {
  // The caption holds a tab, the file's separator, and "%", its escape sign, so both must survive
  // the round trip.
  TTreeNode* f = tree_.AddFolderNode(nullptr, "Work\t%odd");
  tree_.AddSearchNode(f, Saved("Budget"));
  TTreeNode* inner = tree_.AddFolderNode(f, "Inner");
  inner->Expanded = true;
  tree_.AddSearchNode(inner, Saved("Gone"));
  tree_.AddSearchNode(nullptr, Saved("Email"));
  const std::string file = folder_ + "/../searchestree.ini";
  ASSERT_TRUE(tree_.SaveTree(file));

  TSearchTree back(catalogue_, messages_, nullptr);
  ASSERT_TRUE(back.LoadTree(file));
  EXPECT_EQ(Shape(back.Root()), "Work\t%odd(Budget,Inner(Gone)),Email");
  EXPECT_TRUE(back.Root().Children[0]->Children[1]->Expanded);
  // Only the flag is set; the entry stays in the catalogue. That is enough for the join below to
  // drop the node "Gone", while its folder stays, now empty.
  catalogue_.LookUp("gone")->Deleted = true;
  back.AttachAllNodeData();
  EXPECT_EQ(Shape(back.Root()), "Work\t%odd(Budget,Inner),Email");
  EXPECT_EQ(back.LocateSearchNode("BUDGET")->Data, catalogue_.LookUp("Budget"));

  // Files of another form, or cut, do not load (the tree is then rebuilt).
  for (const std::string& bad : {std::string(), std::string("[Tree]\nx=1\n"),
                                 std::string("J8 saved-search tree 1\n1\ts\t1\t0\tOrphan\n"),
                                 std::string("J8 saved-search tree 1\n0\tq\t1\t0\tX\n"),
                                 ReadFileForTest(file).substr(0, 40)}) {
    // In turn: an empty file, a foreign first line, a node at depth 1 with no parent before it, an
    // unknown column 1, and the good file cut after 40 bytes, before its "end" line.
    std::ofstream(file, std::ios::binary) << bad;
    EXPECT_FALSE(back.LoadTree(file)) << bad;
    // The tree still holds the good load when the first bad file is read, so this also proves that
    // a failed load leaves no old nodes behind.
    EXPECT_TRUE(back.Root().Children.empty());
  }
}

TEST_F(SearchTreeTest, DropZonesAndMoves) {
  // Row height 18: a quarter rounds half to even (4), the middle is 5.
  for (auto [y, zone] : {std::pair{0, 1}, {3, 1}, {4, 2}, {8, 2}, {9, 3}, {13, 3}, {14, 4}, {17, 4}})
    EXPECT_EQ(TSearchTree::GetDropZone(0, 18, y), zone) << y;
  TTreeNode* a = tree_.AddSearchNode(nullptr, Saved("A"));
  TTreeNode* f = tree_.AddFolderNode(nullptr, "F");
  TTreeNode* b = tree_.AddSearchNode(nullptr, Saved("B"));
  // On a folder, zone 1 inserts before it, zone 2 puts the node inside, and zone 4 places it after
  // the folder at the same level.
  tree_.MoveNodeByZone(b, f, 1);
  EXPECT_EQ(Shape(tree_.Root()), "A,B,F");
  tree_.MoveNodeByZone(b, f, 2);
  EXPECT_EQ(Shape(tree_.Root()), "A,F(B)");
  // The target is a search inside F, so zone 4 makes the node its next sibling and changes its
  // parent as well.
  tree_.MoveNodeByZone(a, b, 4);
  EXPECT_EQ(Shape(tree_.Root()), "F(B,A)");
  tree_.MoveNodeByZone(f, a, 2);  // never into itself
  EXPECT_EQ(Shape(tree_.Root()), "F(B,A)");
  tree_.MoveNodeByZone(a, f, 4);
  EXPECT_EQ(Shape(tree_.Root()), "F(B),A");
  // Sorts the level the given node is on. F before A is already descending, so this call changes
  // nothing and the ascending one swaps them.
  tree_.SortLevel(a, false);
  EXPECT_EQ(Shape(tree_.Root()), "F(B),A");
  tree_.SortLevel(a, true);
  EXPECT_EQ(Shape(tree_.Root()), "A,F(B)");
  // "f" finds the existing folder F in spite of its case; only "New" is created, after B.
  TTreeNode* made = tree_.EnsureFolderPath({"f", "New"});
  EXPECT_EQ(made, tree_.Root().Children[1]->Children[1].get());
  EXPECT_EQ(Shape(tree_.Root()), "A,F(B,New)");
}

TEST_F(SearchTreeTest, CreateRenameAndDeleteKeepFilesAndTreeInStep) {
  TSearchState state;
  state.TabName = "Email";
  TTreeNode* folder = tree_.AddFolderNode(nullptr, "Mine");
  tree_.Select(folder);
  // An empty name asks for the first free one, and the selected folder becomes the parent.
  TTreeNode* n = tree_.CreateSavedSearch("", true, state);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Caption, "My New Search");
  EXPECT_EQ(n->Parent, folder);
  EXPECT_TRUE(fs::exists(folder_ + "/My New Search.J8"));
  TSearchState again;
  // Null is no failure here: with addNode false there is no node to return, yet the file is
  // written, as the next check shows.
  EXPECT_EQ(tree_.CreateSavedSearch("", false, again), nullptr);
  EXPECT_TRUE(fs::exists(folder_ + "/My New Search2.J8"));
  TSearchState clash;
  EXPECT_EQ(tree_.CreateSavedSearch("my new search", true, clash), nullptr);
  EXPECT_EQ(messages_.errors.back(), "IDS_1137");

  // Renames: another case is allowed; another search's name and bad names are not.
  std::ofstream(folder_ + "/My New Search.J8B") << "copy";
  EXPECT_TRUE(tree_.RenameNode(n, "MY NEW SEARCH"));
  EXPECT_TRUE(fs::exists(folder_ + "/MY NEW SEARCH.J8"));
  EXPECT_TRUE(fs::exists(folder_ + "/MY NEW SEARCH.J8B"));
  // "My New Search2" has a file but no node, so a check of the tree's captions alone would let
  // this rename through.
  EXPECT_FALSE(tree_.RenameNode(n, "My New Search2"));
  EXPECT_EQ(messages_.errors.back(), "IDS_1137");
  for (const char* bad : {".hidden", "a:b", "a/b"}) {
    EXPECT_FALSE(tree_.RenameNode(n, bad));
    EXPECT_EQ(messages_.errors.back(), "IDS_1140\r\n\r\n\\ / : * ? \" < > |\r\n\r\nIDS_1141.' .");
  }
  EXPECT_EQ(n->Caption, "MY NEW SEARCH");
  EXPECT_TRUE(tree_.RenameNode(n, "Report"));
  EXPECT_TRUE(fs::exists(folder_ + "/Report.J8"));
  // The node keeps its entry through the rename, and the catalogue finds that same entry under the
  // new name.
  EXPECT_EQ(catalogue_.LookUp("report"), n->Data);

  // New folders take the first free caption.
  tree_.Select(nullptr);
  // Takes the second name in lower case: "New Folder" is still free for the first call, and the
  // second must skip to 3.
  tree_.AddFolderNode(nullptr, "new folder2");
  EXPECT_EQ(tree_.AddNewFolder()->Caption, "New Folder");
  tree_.Select(nullptr);
  EXPECT_EQ(tree_.AddNewFolder()->Caption, "New Folder3");

  // A folder with a factory search is refused; a plain one goes with its files.
  TTreeNode* locked = tree_.AddFolderNode(nullptr, "Locked");
  tree_.AddSearchNode(locked, Saved("Email", kStateFactory));
  tree_.Select(locked);
  // One factory search inside is enough to refuse the whole folder, and its file stays.
  EXPECT_FALSE(tree_.DeleteCurrentSelection());
  EXPECT_EQ(messages_.errors.back(), "IDS_1139");
  EXPECT_TRUE(fs::exists(folder_ + "/Email.J8"));
  tree_.Select(folder);
  messages_.answer = false;
  EXPECT_FALSE(tree_.DeleteCurrentSelection());
  EXPECT_EQ(messages_.confirms.back(), "Confirm Delete: Delete Folder 'Mine' and all of it's contents?");
  messages_.answer = true;
  std::vector<std::string> changed;
  tree_.OnSearchChanged = [&](const std::string& a, const std::string&, bool del) { if (del) changed.push_back(a); };
  EXPECT_TRUE(tree_.DeleteCurrentSelection());
  // Only the search is reported; deleting the folder "Mine" itself makes no call.
  EXPECT_EQ(changed, std::vector<std::string>{"Report"});
  EXPECT_FALSE(fs::exists(folder_ + "/Report.J8"));
  EXPECT_FALSE(fs::exists(folder_ + "/Report.J8B"));
  EXPECT_EQ(catalogue_.LookUp("Report"), nullptr);
  EXPECT_EQ(tree_.Selected(), nullptr);
  // This search never had a node in the deleted folder, so its file must survive.
  EXPECT_TRUE(fs::exists(folder_ + "/My New Search2.J8"));
}

}  // namespace
}  // namespace j8
