// The installer's program: the program itself, knowing the records the
// build appended to it (the list is generated at build time).
#include <cstdio>

#include "app/startup.h"
#include "install/appended_files.h"
#include "platform/process/process.h"

namespace j8 {
TRecordManifest DistRecordManifest();
}

int main(int argc, char** argv) {
  j8::SetCompiledRecordManifest(j8::DistRecordManifest());
  int status = j8::RunProgram(argc, argv);
  std::fflush(nullptr);
  j8::plat::ExitProcessNow(status);
}
