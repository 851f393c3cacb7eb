/*
 * Drives the update check as a small state machine that an idle handler calls again and again.
 * CheckStep sends a question and on later passes reads the answer from the shared
 * TMainWindowNetState; DownloadNew fetches the offered file, and UpdateDownloadFinished checks its
 * signature before marking it as a pending upgrade. Download threads write the shared fields, so
 * these are copied or changed under their locks, while dialogs and other host calls run with the
 * locks released. MessageStep and InstallPingStep are independent steps of the same idle pass.
 */
#include "web/update_check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "base/log_sink.h"
#include "base/str_utils.h"
#include "base/temp_file.h"
#include "platform/net/http.h"
#include "services/counters.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/registry_values.h"
#include "services/settings_admin_ini.h"
#include "web/signature.h"

namespace j8 {
namespace {

// TDateTime counts in days, so 1/144 of a day is 1440 / 144 = 10 minutes.
constexpr double kTenMinutes = 1.0 / 144, kThirtyMinutes = 1.0 / 48, kFiveMinutes = 1.0 / 288;

std::string ReadSetting(const char* section, const char* key, const std::string& def) {
  if (!AppSettings) return def;
  return AppSettings->ReadString(section, key, def, /*use_admin=*/true, section, key);
}

bool ReadSettingBool(const char* section, const char* key, bool def) {
  if (!AppSettings) return def;
  return AppSettings->ReadBool(section, key, def, false, "", "");
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, which a plain char above 127 can be.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name is fixed because one idle pass starts the ping and a later one looks for the file it
// left.
std::string InstallPingFile() {
  return GetTempFolder() + "/installping.tmp";
}

}  // namespace

std::string GetVersionCheckUrl() {
  if (IsMelvoEdition) return ReadSetting("Upgrades", "MelvoLocation", std::string(kDefaultMelvoServer) + "/config/checkver");
  return ReadSetting("Upgrades", "Location", std::string(kDefaultUpdateServer) + "/kespclient_checkver");
}

std::string GetVersionCheckData() {
  std::string data = IsMelvoEdition ? ".ver=" + GetVersionString()
                                    : "ver=" + GetVersionString() + "&logid=" + GetLogId() + "&chan=" + GetChannelID();
  std::string out;
  // "retail dockbd" becomes "retail%20dockbd"; the other characters pass unchanged, which keeps
  // the "&" and "=" separators.
  for (char c : data) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

std::string TUpdateChecker::DownloadFolder() {
  const std::string folder = DataPath + "/downloads";
  std::error_code ec;
  // An error is not thrown but left in `ec`, and the path is returned all the same. The mode is
  // set on each call, so a folder that already existed is narrowed to 0700 too.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.c_str(), 0700);
  return folder;
}

TUpdateChecker::TUpdateChecker(std::shared_ptr<TMainWindowNetState> state, TUpdateCheckHost host)
    : state_(std::move(state)), host_(std::move(host)) {}

TUpdateChecker::~TUpdateChecker() = default;

// Works on a copy of the answer taken at the start. A pass either handles an answer or asks a
// question, not both; asking needs CheckState 0, a window that is not minimised and a check that
// is not disabled.
void TUpdateChecker::CheckStep() {
  std::string result;
  {
    std::lock_guard lock(state_->UpdateCheckLock);
    result = state_->UpdateCheckResult;
  }
  const TDateTime now = host_.now();
  TheUsageCounts().RollOverDay();
  const bool disabled = ReadSettingBool("Upgrades", "DisableCheck", false);
  auto set_result = [&](const std::string& value) {
    std::lock_guard lock(state_->UpdateCheckLock);
    state_->UpdateCheckResult = value;
  };
  if (CheckState != 0 || host_.minimised() || disabled) {
    if (result == "*") {
      Lockout = true;
      // Replacing "*" with "0" lets the next pass finish the lock-out like an ordinary "no new
      // version".
      set_result("0");
    } else if (result == "-") {
      ++RetryCount;
      // The waits are 10 minutes, 30 minutes, then a day. Clearing the result makes one failure
      // count once; CheckState stays 1 until NextCheck has passed.
      NextCheck = now + (RetryCount == 1 ? kTenMinutes : RetryCount == 2 ? kThirtyMinutes : 1.0);
      set_result("");
      BaseLog("Update check failed (try " + std::to_string(RetryCount) + ")");
    } else if (!result.empty() && CheckState < 2) {
      if (result != "0") {
        host_.post_download_new();
      } else if (TheUsageCounts().DropLastLogLine()) {
        NextCheck = now + kFiveMinutes;
      }
      RetryCount = 0;
      // State 2 prevents a second post for the same answer. The answer itself stays in place,
      // because DownloadNew reads the address from it.
      CheckState = 2;
    }
  } else if (!IsModemOffline()) {
    // The state advances even without the user's consent, so the consent value is looked at once a
    // day and not on each pass. While offline nothing changes and the next pass tries again.
    CheckState = 1;
    NextCheck = PeriodEnd = now + 1.0;
    if (ReadAppRegInteger("VersionCheck", 0, true) == 1) host_.start_query(GetVersionCheckUrl(), GetVersionCheckData());
  }
  // A third failure sets NextCheck a day after the answer, slightly later than PeriodEnd, which is
  // a day after the question. The count is thus back at 0 before the next question, and a new
  // failure waits 10 minutes again.
  if (now > PeriodEnd) RetryCount = 0;
  if (CheckState > 0 && now > NextCheck) {
    CheckState = 0;
    // Without this the old answer would be taken for the reply to the next question.
    set_result("");
  }
}

void TUpdateChecker::DownloadNew() {
  // Declining returns here, before the Lockout test below.
  if (!host_.offer_upgrade()) return;
  std::string url, target;
  {
    std::lock_guard lock(state_->UpdateCheckLock);
    url = state_->UpdateCheckResult;
    target = state_->UpdateFileName;
  }
  if (IsMelvoEdition) {
    host_.open_in_browser(ReadSetting("Upgrades", "MelvoSite", kDefaultMelvoServer));
    return;
  }
  if (url.empty() || target.empty()) return;
  // The dialog blocks until end_progress_dialog is called. The thread object is kept in
  // `download_` so that it outlives the starter function.
  const bool ok = host_.run_progress_dialog([this, url, target] {
    TDownloadFileThread::Args args;
    args.url = url;
    args.target = target;
    args.on_finished = [this](const std::string& name) {
      // The download thread reports here, so the handling is passed on to the main thread. Both
      // callbacks hold `this`, so the checker must outlive them.
      host_.run_on_ui([this, name] { UpdateDownloadFinished(name); });
    };
    download_ = std::make_unique<TDownloadFileThread>(std::move(args));
  });
  if (!ok) {
    {
      std::lock_guard lock(state_->UpdateCheckLock);
      // The running download watches this flag and stops when it is cleared.
      state_->DownloadActive = false;
    }
    if (Lockout) host_.quit();
  }
}

void TUpdateChecker::UpdateDownloadFinished(const std::string& file_name) {
  std::string file = file_name;
  if (!file.empty()) {
    const std::string key = ReadSetting("Upgrades", "PublisherKey", kDefaultPublisherKey);
    if (!VerifyAndStripPublisherSignature(file, key)) {
      BaseLog("Downloaded file has no valid signature of the publisher and was deleted: " + file);
      std::error_code ec;
      std::filesystem::remove(file, ec);
      // An empty path makes a refused file take the same way as a failed download below.
      file.clear();
    }
  }
  const std::string name = std::filesystem::path(file).filename().string();
  if (host_.end_progress_dialog) host_.end_progress_dialog(!name.empty());
  if (name.empty()) return;
  const std::string upper = Upper(name);
  const std::string ext = Upper(std::filesystem::path(name).extension().string());
  // "J8setup.bin" qualifies and gets its execute permission; "J8setup.DO" is kept in the folder
  // but does not close the program.
  if (upper.find("J8") != std::string::npos && ext != ".DO") {
    ::chmod(file.c_str(), 0700);
    UpgradePending = true;
    UpgradeFile = file;
    host_.post_close();
  }
  // A document-filter package ("FILTS") is not needed: the viewer here reads
  // what the extraction process reads.
}

void TUpdateChecker::MessageStep(bool first_pass) {
  if (first_pass) return;
  std::string caption, title, page, html;
  {
    std::lock_guard lock(state_->HtmlMessageLock);
    if (!state_->MessagePending) return;
    caption = std::move(state_->MessageCaption);
    title = std::move(state_->MessageTitle);
    page = std::move(state_->MessagePage);
    html = std::move(state_->MessageHtml);
    // A moved-from string has no defined content, so the fields are cleared explicitly. Dropping
    // the flag under the same lock makes each message appear once.
    state_->MessageCaption.clear();
    state_->MessageTitle.clear();
    state_->MessagePage.clear();
    state_->MessageHtml.clear();
    state_->MessagePending = false;
  }
  if (page.empty() && html.empty()) return;
  TTempFile* temp = nullptr;
  if (page.empty()) {
    temp = TTempFile::Create("htmlmessagemode.html");
    // The unnamed stream is closed at the end of this statement, so the page is fully written
    // before it is shown.
    std::ofstream(temp->FileName(), std::ios::binary) << html;
    page = temp->FileName();
  }
  host_.show_page(caption, title, page);
  // The file goes as soon as show_page returns; the host must have read it by then.
  if (temp) temp->Delete();
}

void TUpdateChecker::InstallPingStep(bool first_pass) {
  if (!IsMelvoEdition || ReadAppRegInteger("InstallPing", 0, true) != 1) return;
  double t = -1;
  if (!TryStrToFloat(ReadAppRegString("InstallPingTime", "-1", true), t)) t = -1;
  const TDateTime now = host_.now();
  // A time of -1 means no ping was sent yet, which is due on the first pass only. With 46000.5
  // stored, the next is due from 46001.5.
  const bool due = (first_pass && t < 0) || (t >= 0 && now - t >= 1.0);
  if (due && !install_ping_) {
    // Stored before the ping starts, so a failed one is repeated after a day and not on the next
    // pass.
    WriteAppRegString("InstallPingTime", FloatToStr(now), true);
    TDownloadFileThread::Args args;
    args.url = ReadSetting("Upgrades", "MelvoInstallPing", std::string(kDefaultMelvoServer) + "/installping.gif");
    args.target = InstallPingFile();
    install_ping_ = std::make_unique<TDownloadFileThread>(std::move(args));
    return;
  }
  if (install_ping_ && install_ping_->Finished()) {
    install_ping_.reset();
    const std::string file = InstallPingFile();
    std::ifstream in(file, std::ios::binary);
    char head[3] = {};
    // A file that begins with "GIF" is the acknowledgement. Without the InstallPing value this
    // step then returns at its first line.
    if (in && in.read(head, 3) && std::string(head, 3) == "GIF") {
      DeleteAppRegValue("InstallPingTime", true);
      DeleteAppRegValue("InstallPing", true);
    }
    in.close();
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

}  // namespace j8
