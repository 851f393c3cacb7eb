#pragma once
// Shared between the parts of the window layer; not for other code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/window.h"

namespace j8::plat::internal {

// Logs one line through the layer's sink.
void WindowLog(const std::string& line);

// Local delivery of a message that came from another process: `data` holds
// the copied bytes of a WM_COPYDATA (with `code`), else it is ignored.
// Returns the result of a send, true/false acceptance for a post.
std::optional<intptr_t> DeliverFromOutside(Hwnd window, bool wait, uint32_t msg, uintptr_t wparam,
                                           intptr_t lparam, uintptr_t code, std::string data,
                                           uint32_t timeout_ms);
bool IsLocalWindow(Hwnd window);

// The window records in the runtime folder.
void WriteWindowRecord(Hwnd window, const std::string& class_name, const std::string& title);
void RemoveWindowRecord(Hwnd window);
struct WindowRecord {
  Hwnd window = 0;
  pid_t pid = 0;
  std::string class_name, title;
};
std::optional<WindowRecord> ReadWindowRecord(Hwnd window);
std::vector<WindowRecord> ReadAllWindowRecords();

// True when `msg` is a number handed out by RegisterWindowMessage.
bool IsRegisteredMessageNumber(uint32_t msg);

// The socket transport.
void EnsureIpcServer();
enum class FrameKind : uint32_t { kPost = 1, kSend = 2, kCopyData = 3 };
std::optional<intptr_t> SendToProcess(pid_t pid, FrameKind kind, Hwnd window, uint32_t msg, uintptr_t wparam,
                                      intptr_t lparam, uintptr_t code, std::string_view data,
                                      uint32_t timeout_ms);
// Serves one accepted connection (peer check, one frame, reply); closes it.
void ServeIpcConnection(int fd);

}  // namespace j8::plat::internal
