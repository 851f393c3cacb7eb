#pragma once
// Adding and removing data files of the user's list (the Outlook page of
// the options): the checks and messages of an added file, the list saved,
// the Outlook scanners started again; a removed file's items leave the
// index. Texts come from the language files through SetOutlookLanguageText.
//
// Thread: the user-interface thread.
#include <functional>
#include <string>

namespace j8 {

void SetOutlookLanguageText(std::function<std::string(const std::string& key)> text);
// The text of a key ("" when none is installed or the key has none).
std::string Translate(const std::string& key);

// Checks and adds `path` (messages for a missing, listed or unreadable
// file); true when it was added.
bool AddPSTFileForScanning(const std::string& path);
// Takes `path` off the list and has its items removed; false when it was
// not listed.
bool RemovePSTFileFromList(const std::string& path);

// The Outlook scanners (mail, contacts, calendar, notes, journal, tasks)
// start again; a scanner that had completed scans again too, a paused one
// stays paused.
void RestartOutlookScanners();

// Called after a data file was added to the list or taken off it (the
// window then shows or hides the tabs that depend on a listed file).
void SetPstListChangedHandler(std::function<void()> handler);

}  // namespace j8
