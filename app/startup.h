#pragma once
// The program entry: the whole start-up sequence, one of uninstallation,
// one-time installation or the run proper, the shutdown and the exit status.
//
// Thread: the main thread; the process's first and last code.
#include <string>

namespace j8 {

// Runs the program with the command line of main(); returns the process exit
// status (the stored exit code's low byte). Some failures end the process at
// once with their code.
int RunProgram(int argc, char** argv);

// The process-wide values the start-up sets.
extern bool UpgradePending;
extern std::string ShortcutName;
extern std::string StellentFolder;

}  // namespace j8
