#pragma once
// Publisher databases: folders that publishers register under
// "\Software\" + GetProductName() + "\Publishers\<P>\Databases" (every value
// of that key is a folder). The file scanner asks whether a path lies in one.
//
// Folders compare by whole path components and exactly (case kept): "/pub"
// holds "/pub/x" but not "/public/x".
//
// Thread: LoadPublisherDatabases on the main thread; IsInPublisherDatabase
// from any thread.
#include <string>
#include <vector>

namespace j8 {

// Builds the list once per run (later calls do nothing until
// FreePublisherDatabases) from the current user's hive or the machine's.
// A folder inside one already listed is not added; one that holds a listed
// folder replaces the first such entry.
void LoadPublisherDatabases(bool current_user);
// True when a listed folder is `path` or holds it.
bool IsInPublisherDatabase(const std::string& path);
// The list as built (for the scanner's reports and tests).
std::vector<std::string> PublisherDatabases();
// Frees the list at shutdown.
void FreePublisherDatabases();

}  // namespace j8
