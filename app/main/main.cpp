// The program: everything happens in RunProgram; the process then ends at
// once with the stored exit code, so that no thread still running meets
// objects that static destruction has taken away.
#include <cstdio>

#include "app/startup.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  int status = j8::RunProgram(argc, argv);
  std::fflush(nullptr);
  j8::plat::ExitProcessNow(status);
}
