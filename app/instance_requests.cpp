/*
 * Carries requests from a newly started copy of the program to the one already running, and acts
 * on them there. The new copy calls HandOverToRunningInstance, which sends the activation token,
 * then a search if the arguments hold one, then the posted requests. In the running copy
 * TInstanceRequests::HandleMessage checks what arrives and calls the IRequestTarget. The token
 * waits in token_ until the next move to the front uses it up, which is why it must be sent first.
 * CloseRunningInstance instead makes the running copy give way to the new one.
 */
#include "app/instance_requests.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "app/language_files.h"
#include "app/run_modes.h"
#include "app/single_instance.h"
#include "platform/process/process.h"
#include "platform/sys/clock.h"
#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

// Limit for an activation token with its closing NUL. The sender takes at most 4095 characters, so
// with the NUL it just meets the receiver's limit of 4096.
constexpr size_t kMaxTokenChars = 4096;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Accepts an optional sign and digits, nothing else; a lone sign is refused. Eleven characters are
// enough for the longest int, "-2147483648".
std::optional<int> DecimalOf(std::string_view text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
  // At this length strtoll cannot overflow, so the range test below is reliable: "2147483648"
  // passes the digit check and is refused there.
  const long long v = std::strtoll(std::string(text).c_str(), nullptr, 10);
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

// One token of the deskbar syntax from `pos`: a quoted token runs to the
// next double quote, any other to the next blank. `next` is where the text
// after the token (and its blank) starts.
std::string ReadToken(const std::string& text, size_t pos, size_t& next) {
  if (pos >= text.size()) {
    // Leaves `next` at the end, a position the caller may still pass to substr.
    next = text.size();
    return {};
  }
  if (text[pos] == '"') {
    size_t close = text.find('"', pos + 1);
    // Without a closing quote the token is all the rest.
    if (close == std::string::npos) {
      next = text.size();
      return text.substr(pos + 1);
    }
    // When the quote is the last character, close + 2 would lie past the end.
    next = std::min(text.size(), close + 2);  // the quote and its blank
    return text.substr(pos + 1, close - pos - 1);
  }
  size_t blank = text.find(' ', pos);
  if (blank == std::string::npos) {
    next = text.size();
    return text.substr(pos);
  }
  next = blank + 1;
  return text.substr(pos, blank - pos);
}

// Makes received bytes fit for one log line: control characters, line breaks among them, become
// '?', and text over 200 bytes is cut and marked with "...".
std::string Quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) out += c < 0x20 ? '?' : static_cast<char>(c);
  return out.size() > 200 ? out.substr(0, 200) + "..." : out;
}

}  // namespace

// Gives the parsed request, or nothing with the reason in `why`, which may be null. The length is
// checked before parsing and counts a closing NUL.
std::optional<TSearchRequest> CheckSearchRequest(std::string_view data, std::string* why) {
  auto refuse = [&](const char* reason) -> std::optional<TSearchRequest> {
    if (why) *why = reason;
    return std::nullopt;
  };
  if (data.size() > kMaxSearchRequest) return refuse("too long");
  // One closing NUL is allowed and dropped; after that, one anywhere refuses the request.
  if (!data.empty() && data.back() == '\0') data.remove_suffix(1);
  if (data.find('\0') != std::string_view::npos) return refuse("a NUL inside the text");
  TSearchRequest r = ParseSearchRequest(std::string(data));
  if (!r.Valid) return refuse("the tab id is not a number");
  if (r.Named && r.Name.empty()) return refuse("a named search without a name");
  return r;
}

// Tab 3 with the query "cats" gives "3", a tab character, "cats". Ids below -1 stand for a named
// search and put the name between: "-2", "mail", "cats", with tabs between them.
std::string FormatSearchRequest(const TSearchRequest& request) {
  std::string s = std::to_string(request.TabId) + "\t";
  if (request.TabId < -1) s += request.Name + "\t";
  return s + request.Query;
}

// Matches anywhere in the argument, so it also holds for the two longer switches, which the next
// functions compare exactly.
bool IsDeskbandArgument(const std::string& arg) { return arg.find("-deskband") != std::string::npos; }
bool IsDeskbandHelpArgument(const std::string& arg) { return arg == "-deskbandhelp"; }
bool IsDeskbandSearchArgument(const std::string& arg) { return arg == "-deskbandsearch"; }

// Reads the id, a name if the id is below -1, then the query. From `-deskbandsearch -2 "my mail"
// "foo bar"` come tab -2, the name `my mail` and the query `foo bar`. The line is lower-cased as a
// whole, so name and query come out in lower case.
std::optional<TSearchRequest> ParseDeskbandSearch(const std::string& command_line) {
  const std::string text = Lower(command_line);
  const size_t at = text.find("-deskbandsearch");
  if (at == std::string::npos) return std::nullopt;
  // Skips the 15 characters of the switch and the blank after it. If the line ends with the
  // switch, that would be one past the end and substr would throw, hence the min.
  const std::string rest = text.substr(std::min(text.size(), at + 15 + 1));
  TSearchRequest r;
  r.Valid = true;
  size_t next = 0;
  const std::string id = ReadToken(rest, 0, next);
  // An id that is missing or not a number falls back to -1, the current tab.
  r.TabId = DecimalOf(id).value_or(-1);
  r.Named = r.TabId < -1;
  if (r.Named) r.Name = ReadToken(rest, next, next);
  // The query is all the remaining text, not one token, so unquoted words stay together; only an
  // enclosing pair of quotes is taken off.
  std::string query = rest.substr(next);
  if (!query.empty() && query.front() == '"') {
    query.erase(0, 1);
    if (!query.empty() && query.back() == '"') query.pop_back();
  }
  r.Query = query;
  return r;
}

// Quotes arguments that contain a blank, so that ReadToken gets them back as one token: `foo` and
// `bar baz` become `foo "bar baz"`.
std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line += ' ';
    line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  return line;
}

// The first argument alone decides. Nothing is returned for an empty list, an empty first argument
// or a switch other than -deskbandsearch.
std::optional<TSearchRequest> SecondStartSearch(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  if (IsDeskbandSearchArgument(args[0])) return ParseDeskbandSearch(JoinCommandLine(args));
  // Other switches ask for something else; search words go to the current tab.
  if (args[0].empty() || args[0][0] == '-') return std::nullopt;
  TSearchRequest r;
  r.Valid = true;
  r.TabId = -1;
  r.Query = JoinCommandLine(args);
  return r;
}

std::string ActivationTokenFromEnvironment() {
  // The Wayland token is tried before the X11 startup id; an empty or overlong value counts as not
  // set.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* v = std::getenv(name);
    if (v && *v && std::string_view(v).size() < kMaxTokenChars) return v;
  }
  return {};
}

bool HandOverActivationToken(plat::Hwnd to) {
  const std::string token = ActivationTokenFromEnvironment();
  // The NUL is part of the data sent: HandleCopyData refuses a token without it.
  return !token.empty() && plat::SendCopyData(to, 0, kCopyDataActivationToken, token + '\0').has_value();
}

// True when at least one of the messages went through. Each is tried even if an earlier one
// failed, as |= does not cut the evaluation short.
bool HandOverToRunningInstance(plat::Hwnd to, const std::vector<std::string>& args) {
  bool took = HandOverActivationToken(to);
  if (auto search = SecondStartSearch(args))
    took |= plat::SendCopyData(to, 0, kCopyDataSearch, FormatSearchRequest(*search)).has_value();
  if (!args.empty() && IsDeskbandHelpArgument(args[0]))
    took |= plat::PostMessage(to, WM_J8_DESKBAND(), 1, 0);
  // Goes last and in every case, so that a start without arguments also brings the window to the
  // front. After a search the token is already used, and this request then comes with an empty
  // one.
  took |= plat::PostMessage(to, WM_J8_ACTIVATE(), 0, 0);
  return took;
}

uint32_t WM_CLOSE_KESP() {
  static const uint32_t n = plat::RegisterWindowMessage("WM_CLOSE_KESP");
  return n;
}

// Asks the running copy to close, waits up to `wait_ms`, and then offers to end its process.
// Returns at once when the stored handle is 0 or no longer a window.
void CloseRunningInstance(uint32_t wait_ms) {
  const plat::Hwnd w = static_cast<uint32_t>(ReadAppRegInteger("J8AppWindowHandle", 0, true));
  if (w == 0 || !plat::IsWindow(w)) return;
  // Taken before the request to close, while the window can still be asked for its process.
  const pid_t pid = plat::GetWindowProcessId(w);
  plat::PostMessage(w, WM_CLOSE_KESP(), 0, 0);
  // Looks every 250 ms, so the wait can exceed `wait_ms` by about one such step.
  for (uint64_t start = plat::TickMillis(); IsAnotherInstanceRunning() && plat::TickMillis() - start < wait_ms;)
    plat::SleepMillis(250);
  if (!IsAnotherInstanceRunning()) return;
  std::string text = LanguageText("IDS_090");
  if (text.empty())
    text = "Can't start new %s until previous finishes closing. Do you want to try to terminate the process?";
  if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, AppDisplayName);
  // Any answer but Yes ends this new start with code 8. Yes is also the default answer.
  if (MessageDlgOrLog(text, TMsgDlgType::mtError, mbYes | mbNo, 0, mrYes, true) != mrYes) ExitWithCode(8);
  // Never by name: only the copy whose window asked to be closed, when its
  // process runs a program file of ours.
  std::error_code ec;
  // The link names the program file the process really runs. If it cannot be read, the process is
  // left alone.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (!ec && exe.filename() == OwnProgramFileName() && plat::KillProcessOfProgram(pid, exe.string())) {
    WriteLogLine("The running copy " + std::to_string(pid) + " did not close and was ended", true);
    return;
  }
  WriteLogLine("The running copy's window belongs to process " + std::to_string(pid) +
                   ", which is not a program of ours; it was left running",
               true);
}

TInstanceRequests::TInstanceRequests(IRequestTarget& target) : target_(target) {}

// The swap empties token_, so a token serves for one move to the front and is not used again for a
// later one.
std::string TInstanceRequests::TakeActivationToken() {
  std::string t;
  t.swap(token_);
  return t;
}

// The return value tells whether the message was dealt with here; `result` is the answer to the
// sender, 1 only for copy data that was accepted. A refused search still returns true, with
// `result` 0.
bool TInstanceRequests::HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam, intptr_t& result) {
  result = 0;
  if (msg == plat::WM_COPYDATA) {
    const auto* data = reinterpret_cast<const plat::CopyDataStruct*>(lparam);
    if (!data) return false;
    // Copy data of another kind is not ours and is left to the caller.
    if (data->dwData != kCopyDataSearch && data->dwData != kCopyDataActivationToken) return false;
    result = HandleCopyData(*data) ? 1 : 0;
    return true;
  }
  // The test against 0 keeps an ordinary message 0 from matching if the registered number were
  // ever 0; the same holds for the two below.
  if (msg == WM_J8_ACTIVATE() && msg != 0) {
    WriteLogLine("Main window: WM_J8_ACTIVATE (" + std::to_string(wparam) + ", " + std::to_string(lparam) + ")",
                 true);
    target_.BringToFront(TakeActivationToken());
    return true;
  }
  if (msg == WM_CLOSE_KESP() && msg != 0) {
    WriteLogLine("Main window: WM_CLOSE_KESP (" + std::to_string(wparam) + ", " + std::to_string(lparam) + ")",
                 true);
    target_.CloseForGood();
    return true;
  }
  if (msg == WM_J8_DESKBAND() && msg != 0) {
    // Only the pair (1, 0), as HandOverToRunningInstance posts it, opens the help; other values
    // are logged and still count as handled.
    if (wparam == 1 && lparam == 0) {
      target_.ShowDeskbandHelp();
    } else {
      WriteLogLine("Main window: WM_J8_DESKBAND (" + std::to_string(wparam) + ", " + std::to_string(lparam) +
                       ") refused: not a request for the window",
                   true);
    }
    return true;
  }
  return RefuseAddinMessage(msg, wparam, lparam);
}

bool TInstanceRequests::HandleCopyData(const plat::CopyDataStruct& data) {
  // A null pointer gives an empty view, whatever size the sender claims.
  const std::string_view bytes(static_cast<const char*>(data.lpData), data.lpData ? data.cbData : 0);
  if (data.dwData == kCopyDataActivationToken) {
    // The first NUL must also be the last byte, which rules out both a missing one and one inside
    // the token.
    if (bytes.empty() || bytes.back() != '\0' || bytes.size() > kMaxTokenChars ||
        bytes.find('\0') != bytes.size() - 1) {
      WriteLogLine("Main window: activation token refused: " + std::to_string(bytes.size()) +
                       " bytes without a single terminating NUL",
                   true);
      return false;
    }
    // Stored without its NUL. A newer token replaces one not yet used.
    token_ = std::string(bytes.substr(0, bytes.size() - 1));
    return true;
  }
  std::string why;
  auto request = CheckSearchRequest(bytes, &why);
  if (!request) {
    WriteLogLine("Main window: search request refused (" + why + "): " + Quoted(bytes), true);
    return false;
  }
  WriteLogLine("Main window: search request for tab " + std::to_string(request->TabId), true);
  // The same split as in FormatSearchRequest: below -1 the search goes by name, otherwise by tab
  // id.
  if (request->TabId < -1)
    target_.ActivateNewNamedSearch(request->Name, request->Query);
  else
    target_.ActivateNewSearch(request->TabId, request->Query);
  // The search is set up first, then the window comes forward with the token that was sent ahead
  // of it.
  target_.BringToFront(TakeActivationToken());
  return true;
}

// Handles the deskbar switches when this copy is itself the one that runs, calling the target
// directly without messages. Other first arguments have no effect here.
void TInstanceRequests::RunStartArguments(const std::vector<std::string>& args) {
  if (args.empty()) return;
  if (IsDeskbandHelpArgument(args[0])) {
    target_.ShowDeskbandHelp();
  } else if (IsDeskbandSearchArgument(args[0])) {
    if (auto r = ParseDeskbandSearch(JoinCommandLine(args))) {
      if (r->TabId < -1)
        target_.ActivateNewNamedSearch(r->Name, r->Query);
      else
        target_.ActivateNewSearch(r->TabId, r->Query);
    }
  }
}

// Recognises the mail add-in's four messages, logs them and does nothing more. True means the
// message was one of them and needs no further handling.
bool RefuseAddinMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  static const uint32_t show = plat::RegisterWindowMessage("WM_SHOW_KESP");
  static const uint32_t hide = plat::RegisterWindowMessage("WM_HIDE_KESP");
  static const uint32_t paint = plat::RegisterWindowMessage("WM_PAINT_KESP");
  static const uint32_t del = plat::RegisterWindowMessage("WM_DELETEEMAIL");
  const char* name = nullptr;
  // Must come before the comparisons, so that message 0 cannot match a name whose number is 0.
  if (msg == 0) return false;
  if (msg == show)
    name = "WM_SHOW_KESP";
  else if (msg == hide)
    name = "WM_HIDE_KESP";
  else if (msg == paint)
    name = "WM_PAINT_KESP";
  else if (msg == del)
    name = "WM_DELETEEMAIL";
  if (!name) return false;
  WriteLogLine(std::string("Main window: ") + name + " (" + std::to_string(wparam) + ", " + std::to_string(lparam) +
                   ") refused: the mail client's embedded window has no host on this system",
               true);
  return true;
}

}  // namespace j8
