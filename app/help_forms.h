#pragma once
// Small windows and holders: the help window (one page under a banner), the
// dialog that offers to mail a file that made the program crash, and
// reference-counted bitmaps from the program's graphics bundle.
//
// Thread: the main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/message_wrappers.h"

class QPixmap;

namespace j8 {

// A bitmap from the graphics bundle; freed when the last holder goes.
class IResourceBitmap {
 public:
  virtual ~IResourceBitmap() = default;
  virtual const QPixmap& GetBitmap() const = 0;
};
// Loads the bundle's image `res_name` ("OPTIONS_BANNER"); throws
// j8::Exception when the bundle has no such image.
std::shared_ptr<IResourceBitmap> LoadResourceBitmap(const std::string& res_name);

// The help window: caption, a banner (the bundle's "OPTIONS_BANNER", bold
// italic title, description), the page, and OK; 513 x 458.
class THelpAboutForm : public TModalForm {
 public:
  // Shows `url` (a local file or a web address); the banner title is
  // `title`, or `caption` when `title` is empty.
  static std::unique_ptr<THelpAboutForm> CreateForPage(const std::string& caption, const std::string& url,
                                                       const std::string& title);
  ~THelpAboutForm() override;
  std::string BannerTitle() const;
  std::string Caption() const;
  TWindowHandle Handle() override;
  int ShowModal() override;

 private:
  THelpAboutForm();
  struct Widgets;
  std::unique_ptr<Widgets> w_;
};

// `source` with every "<!--Ver-->" made the build's version (ignoring case),
// saved as `target`; nothing when `source` is missing. False on a failure.
bool PrepareHelpPage(const std::string& source, const std::string& target);

// The Help menu's pages of the program folder, prepared into the data folder
// ("help.html" as "usehelp.html", "whatsnew.html", "about.html") so that
// they link to one another, then shown in the help window with `caption`.
// False when the page is not installed.
enum class THelpPage { Help, ReleaseNotes, About };
bool ShowHelpPage(THelpPage page, const std::string& caption);

// The files a crash-file mail carries: the file, then the data folder's
// "crash.log", or when that is missing its "usage.log" when that exists.
std::vector<std::string> CrashFileAttachments(const std::string& file_name);

// Offers to send `file_name` to the makers' support address ([General]
// SupportEmail) with the subject "J8 logs"; shown also in server mode, the
// default answer is to send. True when it was sent.
bool OfferToSend(const std::string& file_name);

// How mail with attachments goes out: the desktop's mail composer
// (xdg-email) unless a test or a mail connector sets another way. Answers
// whether the mail was handed over.
using TSendFilesFn =
    std::function<bool(const std::string& to, const std::string& subject, const std::vector<std::string>& files)>;
void SetSendFilesHook(TSendFilesFn send);

}  // namespace j8
