#pragma once
// The start of the textExtractor process, shared by the program
// (extractor/program/main.cpp) and the test program that drives the same
// process with probe documents.
#include "extractor/protocol.h"
#include "extractor/server.h"

namespace j8::extract {

// Limits of the process as the program runs it.
constexpr uint64_t kMemoryLimitBytes = 4ull << 30;
constexpr uint64_t kFileLimitBytes = 2 * static_cast<uint64_t>(kMaxDocumentBytes);
// Below the program's reply time-out, so that a document that loops ends with
// an error code before the program gives up on the process.
constexpr unsigned kCpuSecondsPerDocument = kCpuSecondsPerAnswer;

// "textExtractor <channel fd> <program pid>": checks the arguments, ends with
// the program, lowers its priority, starts the helper launcher, confines
// itself (see confinement.h, logging what the system lacks) and serves the
// channel. Answers the exit status: 2 for bad arguments.
int ExtractorMain(int argc, char** argv, TServerOptions options);

}  // namespace j8::extract
