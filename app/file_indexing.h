#pragma once
// The file index in the running program: the combined database, the file
// scanner's hooks, the text-extraction client, the user's folder rules and
// content extension list in the conduit. When scans run is the main
// window's scan schedule's (app/scan_scheduling).
//
// Thread: the user-interface thread, in the order the start-up and shutdown
// call them.
#include <string>
#include <vector>

namespace j8 {

class IScannerVarConduit;

// With the settings open and the engine loaded, before StartWorkerThreads:
// creates the combined database, hooks the file scanner into the scanner
// thread, and installs the text-extraction client (its process starts when
// the first file needs text).
void InstallFileIndexing();
// After StopWorkerThreads: removes the client and ends the extraction
// process (waiting at most 3000 ms; it is killed after that).
void StopFileIndexing();
// After the engine was released: frees the combined database.
void FreeFileIndexing();

// At start, after the last run's scan states were restored: when the folder
// rules were edited while the program was closed, the file scan starts at
// once as the user's own (no wait for an idle computer or the start's
// hold-off), and a line in usage.log says so.
void StartFileScanWhenRulesChanged();

// Loads the active extension list and, when the conduit has none, the
// folder rules of the settings (or the default rules) into `conduit`.
void LoadContentSettings(IScannerVarConduit& conduit);

}  // namespace j8
