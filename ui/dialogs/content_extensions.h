#pragma once
// The content extension lists: the file types whose text the file scan
// reads (unless a folder rule asks for the text of every file). The basic
// list is used while the document viewer is off, the full one while it is on
// (GetUseStellant). Both are upper case with their dots, sorted, loaded once
// per run from [General] "FileWhitelist" and "FileWhitelist2" (administrator
// keys "IndexExtensionsBasic" and "IndexExtensionsPro" in the override
// section "GeneralFilesIndexingOptions"); an empty setting gives the default
// list. The scanner thread sees the active list as the conduit's extension
// text.
//
// Thread: the user-interface thread (the settings store's owner).
#include <string>
#include <vector>

namespace j8 {

class IScannerVarConduit;

using TExtensionList = std::vector<std::string>;

// The settings section whose administrator lock makes the lists read-only.
extern const char kExtensionsAdminSection[];  // "GeneralFilesIndexingOptions"

// The built-in lists.
TExtensionList DefaultBasicWhitelist();
TExtensionList DefaultFullWhitelist();

// Loads both lists when not loaded yet; when `force`, or when one of them had
// to be loaded, hands the active list to the calling thread's conduit (write
// mode). Returns the active list.
const TExtensionList& LoadWhitelists(bool force);
// Like LoadWhitelists(false), but hands the list to `conduit` (already taken
// for writing) instead of taking the conduit itself.
void LoadWhitelistsInto(IScannerVarConduit& conduit);
const TExtensionList& BasicWhitelist();
const TExtensionList& FullWhitelist();
// The active list: the full one while the document viewer is in use.
const TExtensionList& GetFileWhitelist();
// Replaces both loaded lists (sorted, repeats dropped); SaveWhitelists
// writes them.
void SetWhitelists(TExtensionList basic, TExtensionList full);
// Writes both lists as comma text to their keys (administrator override
// allowed) and flushes the settings file.
void SaveWhitelists();
// LoadWhitelists(false), then SaveWhitelists: seeds the settings.
void LoadAndSaveWhitelists();
// Tests: forgets the loaded lists.
void ResetWhitelists();

// Comma text as a sorted list of upper-case entries without repeats.
TExtensionList ParseExtensionList(const std::string& text);

// A typed extension made an entry of the lists: upper-cased, a leading "."
// added when missing, and the characters that cannot be part of a file name
// pattern (" , ' * ? \ / : > < |) removed. An answer that is then empty, or
// holds another ".", a blank or a control character, is refused: false, with
// `error` saying why and `entry` untouched.
bool MakeExtensionEntry(const std::string& answer, std::string& entry, std::string& error);

}  // namespace j8
