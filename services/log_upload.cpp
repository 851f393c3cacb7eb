/*
 * Decides whether the usage log may be sent, takes it out of use and posts it from a background
 * thread. UploadUsageLog checks the switches, the date and the consent. It then either hands the
 * log straight to a sender it returns, or appends it to a queue file that SendNowLog posts. The
 * queue file is deleted only when the server's reply confirms the size received, so a failed
 * upload is tried again with a later one. g_lock guards the shared objects below, while LogLock
 * guards the log files.
 */
#include "services/log_upload.h"

#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/date_utils.h"
#include "base/file_utils.h"
#include "platform/net/http.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "services/usage_log.h"

namespace j8 {
namespace {

// Guards the consent form, the trust file and the sender. Execute takes it too, so it must not be
// held while joining a thread that is still running.
std::mutex g_lock;
TLogConsentForm g_consent;
std::string g_trust_file;
std::unique_ptr<TSendLogThread> g_sender;

std::string DataFile(const char* name) {
  return DataPath + "/" + name;
}

// Today as a locale-free short date, "yyyy-mm-dd".
std::string DayText(TDateTime when) {
  TDateTimeParts p;
  if (!DecodeDateTime(std::floor(when), p)) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
  return text;
}

// The error code form keeps an absent or undeletable file from throwing; the result is ignored.
void RemoveFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// False means that the store is closed, holds no such value or threw while being read. The two
// outputs count only when the result is true, since a throw may come after one of them was set.
bool AdminUploadValue(bool& value, bool& locked) {
  if (!AppSettings) return false;
  try {
    if (!AppSettings->ValueExists("", "UploadUsage", true, "GeneralOptions", "UploadUsage")) return false;
    value = AppSettings->ReadBool("", "UploadUsage", true, true, "GeneralOptions", "UploadUsage");
    locked = AppSettings->IsSectionReadOnly("GeneralOptions", true, "GeneralOptions");
    return true;
  } catch (const std::exception& e) {
    WriteLogLine(std::string("(NON CRASH) Upload switch unreadable: ") + e.what());
    return false;
  }
}

bool ReadGeneralBool(const char* key, bool def) {
  return AppSettings ? AppSettings->ReadBool("General", key, def) : def;
}

// The consent, as the form's buttons record it.
bool AskConsent() {
  // Once the user has asked not to be shown the form again, the last answer stands for each later
  // upload.
  if (!ReadGeneralBool("ShowLogUploadQuery", true)) return ReadGeneralBool("LastUploadQueryAnswer", false);
  TLogConsentForm form;
  {
    // The form is copied out so that it runs without the lock; otherwise an open form would block
    // SendNowLog and a starting upload until the user answered.
    std::lock_guard lock(g_lock);
    form = g_consent;
  }
  bool no_show_again = false, yes = false;
  if (form) {
    // The form's link shows a copy of the log: renaming the log itself while
    // other threads write it would lose their lines.
    const std::string copy = DataFile("usage.txt");
    std::error_code ec;
    if (!std::filesystem::copy_file(DataFile(kUsageLogName), copy, std::filesystem::copy_options::overwrite_existing, ec))
      std::ofstream(copy, std::ios::binary).close();  // no log yet: the form shows it empty
    yes = form(copy, no_show_again);
    RemoveFile(copy);
  }
  // With no form installed the answer is no, and that is recorded as well, with the question left
  // switched on for next time.
  if (AppSettings) {
    AppSettings->WriteBool("General", "ShowLogUploadQuery", !no_show_again);
    AppSettings->WriteBool("General", "LastUploadQueryAnswer", yes);
  }
  return yes;
}

}  // namespace

std::string GetLogUploadRoot() {
  const std::string def = IsMelvoEdition ? kMelvoLogServerRoot : kDefaultLogServerRoot;
  return AppSettings ? AppSettings->ReadString("General", "Root", def) : def;
}

// The settings store is asked first, then the user's registry value. A missing registry value
// reads as "No" and so means off; any other text means on.
bool GetUploadUsage(bool& locked) {
  bool value = true;
  if (AdminUploadValue(value, locked)) return value;
  locked = false;
  return ReadAppRegString("UploadUsage", "No", true) != "No";
}

bool IsUploadUsageOn() {
  bool locked = false;
  return GetUploadUsage(locked);
}

// A read-only section keeps the settings store as it is, but the registry copy is still brought up
// to date. It is written only when its text differs.
void SetUploadUsage(bool enabled) {
  if (AppSettings && !AppSettings->IsSectionReadOnly("GeneralOptions", true, "GeneralOptions")) {
    try {
      AppSettings->WriteBool("", "UploadUsage", enabled, true, "GeneralOptions", "UploadUsage");
    } catch (const std::exception& e) {
      WriteLogLine(std::string("(NON CRASH) Upload switch not written: ") + e.what());
    }
  }
  const std::string text = enabled ? "Yes" : "No";
  if (ReadAppRegString("UploadUsage", "", true) != text) WriteAppRegString("UploadUsage", text, true);
}

// Builds a gzip file by hand: a fixed 10-byte header, the raw deflate data, then checksum and
// length. Returns an empty text when zlib fails, which Execute answers by sending the text
// uncompressed.
std::string GzipForUpload(const std::string& text) {
  z_stream z{};
  // The negative window size asks for raw deflate data without zlib's own header and trailer,
  // since the gzip ones are added here.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // The length is given because the header contains zero bytes, at which a plain C string would
  // end.
  std::string out("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
  // deflateBound gives the largest size the output can reach, so a single deflate call with
  // Z_FINISH is enough.
  std::string body(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(body.data());
  z.avail_out = static_cast<uInt>(body.size());
  const int rc = deflate(&z, Z_FINISH);
  body.resize(body.size() - z.avail_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  out += body;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                   static_cast<uInt>(text.size())));
  const uint32_t len = static_cast<uint32_t>(text.size());
  // Both numbers go out lowest byte first, as gzip wants them: a length of 300 (hex 12C) becomes
  // 2C 01 00 00.
  for (uint32_t v : {crc, len})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

TSendLogThread::TSendLogThread(const std::string& log_text, bool no_size_check, const std::string& server_root)
    : text_(log_text + "Upload attempt at " + FormatLogTime(false, false) + "\r\n"),
      root_(server_root),
      no_size_check_(no_size_check) {}

// The flag is set before the join because the request watches it, so the wait need not last for
// the whole transfer. Destroying a sender therefore cancels an upload still under way.
TSendLogThread::~TSendLogThread() {
  terminated_ = true;
  if (thread_.joinable()) thread_.join();
}

// To be called once per object: assigning to a std::thread that is still joinable ends the
// program.
void TSendLogThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

// Looks every 10 ms until the time is up. False means only that the upload is not done yet; the
// thread goes on.
bool TSendLogThread::WaitDone(int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done_;
}

void TSendLogThread::SetTrustFileForTesting(const std::string& ca_file) {
  std::lock_guard lock(g_lock);
  g_trust_file = ca_file;
}

void TSendLogThread::Execute() {
  if (!terminated_) {
    std::string data = GzipForUpload(text_);
    if (data.empty()) data = text_;
    // Counts the bytes really posted, compressed or not, because that is what the server's number
    // is compared with.
    sent_size_ = static_cast<long long>(data.size());
    plat::net::HttpOptions options;
    options.max_body = 64 * 1024;
    options.chunk = 1024;
    options.cancel = &terminated_;
    {
      std::lock_guard lock(g_lock);
      options.ca_file = g_trust_file;
    }
    std::string root = root_;
    // A root given as a bare host name gets https; one that names its scheme keeps it.
    if (root.find("://") == std::string::npos) root = "https://" + root;
    std::string reply;
    const auto result = plat::net::HttpRequest("POST", root + "/kespclient_getlogv3.pl", data, options,
                                               [&](std::string_view piece) {
                                                 reply.append(piece);
                                                 return !terminated_;
                                               });
    if (!result.Ok()) {
      WriteLogLine("Log upload failed: " +
                   (result.error.empty() ? "status " + std::to_string(result.status) : result.error));
    } else if (!no_size_check_ && !reply.empty()) {
      // Stays -1 unless the reply holds "size:" followed by digits up to its end, line breaks
      // aside. "size:1234" and a line break give 1234, while "size: 1234" or text after the number
      // gives -1.
      long long n = -1;
      const size_t at = reply.find("size:");
      if (at != std::string::npos) {
        std::string digits = reply.substr(at + 5);
        while (!digits.empty() && (digits.back() == '\r' || digits.back() == '\n')) digits.pop_back();
        // Up to 18 digits always fit a long long, so stoll cannot throw here.
        if (!digits.empty() && digits.size() < 19 &&
            digits.find_first_not_of("0123456789") == std::string::npos)
          n = std::stoll(digits);
      }
      confirmed_ = n;
      // A difference of up to 4 bytes passes: with 1000 sent, 997 counts as received and 995 does
      // not. On a failure the queue file stays for a later SendNowLog.
      if (n == -1 || std::llabs(n - sent_size_) > 4) {
        WriteLogLine("********************", true, kSendNowLogName);
        WriteLogLine("Size Check Failure, log not uploaded. Local Size: " + std::to_string(sent_size_) +
                         "  Remote Size: " + std::to_string(n),
                     true, kSendNowLogName);
        WriteLogLine("********************", true, kSendNowLogName);
      } else {
        std::lock_guard lock(LogLock());  // no append may fall between the send and the delete
        RemoveFile(DataFile(kSendNowLogName));
      }
    }
  }
  // Set last, on the cancelled path too, because SendNowLog takes it as leave to replace this
  // object.
  done_ = true;
}

void SetLogConsentForm(TLogConsentForm form) {
  std::lock_guard lock(g_lock);
  g_consent = std::move(form);
}

// The result is non-null only for an immediate upload that was really started. The caller must
// keep it until it is done, since destroying it cancels the upload. Queued uploads belong to
// g_sender instead. `force` passes over the user's switch and the date check, but not the consent,
// and starts no new session in the log.
std::unique_ptr<TSendLogThread> UploadUsageLog(bool immediate, bool force) {
  bool admin_value = true, locked = false;
  const bool admin_off = AdminUploadValue(admin_value, locked) && !admin_value;
  // A crash report (force) may ask even when the user's switch is off, but
  // never when the administrator switched the upload off.
  if (admin_off || (!IsUploadUsageOn() && !force)) {
    WriteAppRegString("J8SystrayLog", "", true);
    return nullptr;
  }
  if (IsModemOffline() || plat::net::NoNetwork()) return nullptr;
  std::unique_ptr<TSendLogThread> sender;
  const bool send_log = ReadGeneralBool("SendLog", true);
  const TDateTime now = SafeNow();
  const std::string today = DayText(now);
  const std::string last = ReadAppRegString("LastUploaded", "", true);
  bool uploaded = false;  // the usage log was taken: a new one begins
  // A lambda, so that each early return ends only the upload part and the session start below is
  // still reached.
  [&] {
    // The first run has no date yet. It stores today's and sends nothing, so the first regular
    // upload comes a day later at the earliest.
    if (last.empty() && !force && !immediate) {
      WriteAppRegString("LastUploaded", today, true);
      return;
    }
    TDateTime last_day = 0;
    // Calendar days count, not hours: a log last sent at 23:59 is one day old two minutes later. A
    // date that cannot be read counts as one day, which makes the upload due.
    const double days = ParseYMDDateTime(last, last_day) ? std::floor(now) - std::floor(last_day) : 1.0;
    if (!((days >= 1 || immediate || force) && send_log)) return;
    if (!AskConsent()) return;

    // These details, the counters and the day count are written before the log is read below, so
    // they travel with this upload.
    LogInstallDetails();
    std::ifstream numbers(DataFile("usage_numbers.dat"));
    if (numbers) {
      // Counters absent from the file are reported as "0"; if a key appears twice, the later line
      // wins.
      std::string web = "0", bar_web = "0", disk = "0", bar_disk = "0", line;
      while (std::getline(numbers, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "InternalWeb") web = value;
        if (key == "KespbarWeb") bar_web = value;
        if (key == "InternalDisk") disk = value;
        if (key == "KespbarDisk") bar_disk = value;
      }
      WriteLogLine("Internal Web: " + web + "    Kespbar Web: " + bar_web + "    Internal Disk: " + disk +
                       "    Kespbar Disk: " + bar_disk,
                   true);
    }
    WriteLogLine("Days since last upload: " + std::to_string(static_cast<long long>(days)), true);
    std::string log_text;
    {
      // One lock spans reading, handing over and deleting the log. A line written in between would
      // otherwise be deleted without having been sent.
      std::lock_guard lock(LogLock());
      ReadWholeFile(DataFile(kUsageLogName), log_text);
      if (immediate) {
        // The immediate path bypasses the queue file, so the size check is off: its success branch
        // would delete a queue that this sender never posted.
        sender = std::make_unique<TSendLogThread>(log_text, true, GetLogUploadRoot());
        sender->Start();
      } else {
        std::string queue;
        // An existing queue is text not yet confirmed by the server; it keeps its heading and the
        // new log is added behind it. Only a fresh queue draws the next send number, starting at
        // 1.
        if (!ReadWholeFile(DataFile(kSendNowLogName), queue)) {
          const int n = std::atoi(ReadAppRegString("LastLogNumSent", "0", true).c_str()) + 1;
          WriteAppRegString("LastLogNumSent", std::to_string(n), true);
          queue = "Log Send Num: " + std::to_string(n) + "\r\n";
        }
        queue += log_text;
        RemoveFile(DataFile(kSendNowLogName));
        std::ofstream(DataFile(kSendNowLogName), std::ios::binary) << queue;
      }
      WriteAppRegString("LastUploaded", today, true);
      RemoveFile(DataFile(kUsageLogName));
      uploaded = true;
      RemoveFile(DataFile("usage_numbers.dat"));
    }
    // Called after LogLock is released, so this thread never holds it together with g_lock.
    if (!immediate) SendNowLog();
  }();
  // A session already running goes on in its log unless that log was taken.
  if (!force && (uploaded || !SessionRunning())) LogSessionStart();
  return sender;
}

void SendNowLog() {
  std::lock_guard lock(g_lock);
  // One queue upload runs at a time. A queue that grows meanwhile waits for a later call. The
  // check also matters for the assignment below, which joins the old thread under g_lock: a thread
  // still running might be waiting for that same lock.
  if (g_sender && !g_sender->Done()) return;
  std::string queue;
  if (!ReadWholeFile(DataFile(kSendNowLogName), queue)) return;
  g_sender = std::make_unique<TSendLogThread>(queue, false, GetLogUploadRoot());
  g_sender->Start();
}

// The pointer stays owned here and is good only until SendNowLog replaces the sender or
// ShutdownLogSender ends it.
TSendLogThread* CurrentLogSender() {
  std::lock_guard lock(g_lock);
  return g_sender.get();
}

void ShutdownLogSender() {
  std::unique_ptr<TSendLogThread> sender;
  {
    std::lock_guard lock(g_lock);
    // Moved out under the lock but destroyed after it is released. The destructor joins the
    // thread, which may itself need g_lock to finish.
    sender = std::move(g_sender);
  }
}

}  // namespace j8
