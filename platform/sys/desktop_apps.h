#pragma once
// The desktop's file associations (xdg-mime). Programs run with argument
// vectors, never through a shell. Any thread; each call may start helper
// processes and waits for them (at most a few seconds).
#include <cstdint>
#include <string>
#include <vector>

namespace j8::plat {

// The desktop entry of the program the desktop opens `path` with (for
// example "org.gnome.Evince.desktop"); empty when the file is missing, no
// program is associated or the desktop cannot say.
std::string AssociatedProgram(const std::string& path);

// Runs `program` with `args` and returns what it wrote to its standard
// output (at most 64 KB), without the final line end; empty when it could not
// run, failed or took longer than `timeout_ms`.
std::string RunAndReadOutput(const std::string& program, const std::vector<std::string>& args,
                             uint32_t timeout_ms = 5000);

}  // namespace j8::plat
