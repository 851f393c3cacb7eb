/*
 * Asks xdg-mime for the type of a file and then for the default program of that type, giving an
 * empty string when a step fails.
 */
#include "platform/sys/desktop_apps.h"

#include <unistd.h>

#include <algorithm>

#include "platform/process/process.h"

namespace j8::plat {

std::string RunAndReadOutput(const std::string& program, const std::vector<std::string>& args,
                             uint32_t timeout_ms) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  // A time-out of 0 means "no time at all" here, not "no limit".
  auto status = RunCapturingOutput(argv, out, {64u << 10, false, std::max<uint32_t>(timeout_ms, 1)});
  // Output of a run that did not succeed is dropped, even if something was printed.
  if (status != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string AssociatedProgram(const std::string& path) {
  if (path.empty() || access(path.c_str(), F_OK) != 0) return {};
  std::string type = RunAndReadOutput("xdg-mime", {"query", "filetype", path});
  // Only a single line with a slash, such as text/plain, goes into the second query.
  if (type.find('/') == std::string::npos || type.find('\n') != std::string::npos) return {};
  std::string app = RunAndReadOutput("xdg-mime", {"query", "default", type});
  if (app.find('\n') != std::string::npos) app.erase(app.find('\n'));
  return app;
}

}  // namespace j8::plat
