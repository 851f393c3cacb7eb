/*
 * Shows the program's help pages in a modal window and offers to mail a file that caused a crash.
 * ShowHelpPage() writes copies of the installed pages with the version filled in, then opens the
 * requested copy in a THelpAboutForm. OfferToSend() asks the user first, then passes the file and
 * a log to the send function in g_send, which SetSendFilesHook() can replace. LoadResourceBitmap()
 * supplies the form's banner from the Qt resources.
 */
#include "app/help_forms.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/exception.h"
#include "base/log_sink.h"
#include "base/str_utils.h"
#include "platform/process/process.h"
#include "services/identity.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

// Owns the pixmap by value, so the reference from GetBitmap() is good only as long as this object
// lives.
class TResourceBitmap : public IResourceBitmap {
 public:
  explicit TResourceBitmap(QPixmap pixmap) : pixmap_(std::move(pixmap)) {}
  const QPixmap& GetBitmap() const override { return pixmap_; }

 private:
  QPixmap pixmap_;
};

// Each file gets its own --attach, and the address goes last; with an empty one the argument is
// left out. True means that the mail composer was started, not that the user sent the message.
bool SendWithMailComposer(const std::string& to, const std::string& subject, const std::vector<std::string>& files) {
  std::vector<std::string> args = {"--subject", subject};
  for (const auto& f : files) {
    args.push_back("--attach");
    args.push_back(f);
  }
  if (!to.empty()) args.push_back(to);
  plat::SpawnOptions hidden;
  hidden.hidden = true;
  return plat::StartProgram("xdg-email", args, hidden) > 0;
}

// Holds the mail composer unless SetSendFilesHook() has put another function in its place.
TSendFilesFn g_send = SendWithMailComposer;

// The send-file dialog: the file's message and the two buttons.
class TSendFileDialog : public TModalForm {
 public:
  explicit TSendFileDialog(const std::string& file_name) {
    dialog_.setWindowTitle("Error Viewing File");
    // CustomizeWindowHint drops the default title bar buttons, so there is no close button; Escape
    // still rejects the dialog and counts as "Don't Send".
    dialog_.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(&dialog_);
    auto* label1 = new QLabel(QString::fromStdString(
        SubstituteProductName("The file named \"" + file_name + "\" has caused J8 to crash.")));
    auto* label2 = new QLabel(QString::fromStdString(
        SubstituteProductName("Sending this file to J8 development will help us determine the cause of the problem "
                              "and prevent the crash from occurring in the future.")));
    label1->setWordWrap(true);
    label2->setWordWrap(true);
    auto* send = new QPushButton("Send File Now");
    auto* dont = new QPushButton("Don't Send");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(send);
    buttons->addWidget(dont);
    // The widgets are created without a parent; the layouts hand them to dialog_, which deletes
    // them.
    layout->addWidget(label1);
    layout->addWidget(label2);
    layout->addLayout(buttons);
    QObject::connect(send, &QPushButton::clicked, &dialog_, &QDialog::accept);
    QObject::connect(dont, &QPushButton::clicked, &dialog_, &QDialog::reject);
  }
  TWindowHandle Handle() override { return static_cast<TWindowHandle>(dialog_.winId()); }
  int ShowModal() override { return dialog_.exec() == QDialog::Accepted ? mrOk : mrCancel; }

 private:
  QDialog dialog_;
};

}  // namespace

// QPixmap reports a missing or unreadable resource only by being null, so that is turned into an
// exception here. Callers that can do without the picture must catch it, as THelpAboutForm does.
std::shared_ptr<IResourceBitmap> LoadResourceBitmap(const std::string& res_name) {
  QPixmap pixmap(QString::fromStdString(":/j8graphics/" + res_name));
  if (pixmap.isNull()) throw Exception("Resource " + res_name + " not found");
  return std::make_shared<TResourceBitmap>(std::move(pixmap));
}

// The raw pointers are to children of dialog, which deletes them; they must not be deleted
// separately. The struct is complete only in this file, so code that touches its members has to
// stay here.
struct THelpAboutForm::Widgets {
  QDialog dialog;
  QLabel* banner_image = nullptr;
  QLabel* banner_title = nullptr;
  QLabel* banner_description = nullptr;
  QTextBrowser* browser = nullptr;
  std::shared_ptr<IResourceBitmap> banner;
};

THelpAboutForm::THelpAboutForm() : w_(std::make_unique<Widgets>()) {
  auto& w = *w_;
  w.dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
  w.dialog.setFixedSize(513, 458);
  auto* layout = new QVBoxLayout(&w.dialog);
  auto* banner = new QFrame;
  auto* banner_layout = new QVBoxLayout(banner);
  w.banner_image = new QLabel;
  // The picture is stretched to the label's size instead of being cut off.
  w.banner_image->setScaledContents(true);
  w.banner_title = new QLabel("Help");
  QFont f = w.banner_title->font();
  f.setBold(true);
  f.setItalic(true);
  w.banner_title->setFont(f);
  w.banner_description = new QLabel;
  banner_layout->addWidget(w.banner_image);
  banner_layout->addWidget(w.banner_title);
  banner_layout->addWidget(w.banner_description);
  w.browser = new QTextBrowser;
  // A click on a web link is not handed to the desktop's browser.
  w.browser->setOpenExternalLinks(false);
  auto* ok = new QPushButton("OK");
  QObject::connect(ok, &QPushButton::clicked, &w.dialog, &QDialog::accept);
  layout->addWidget(banner);
  layout->addWidget(w.browser, 1);
  layout->addWidget(ok, 0, Qt::AlignRight);
  try {
    w.banner = LoadResourceBitmap("OPTIONS_BANNER");
    w.banner_image->setPixmap(w.banner->GetBitmap());
  } catch (const Exception&) {
    // A missing banner leaves the space empty.
  }
}

// Defined here because the unique_ptr needs the complete Widgets type to delete it.
THelpAboutForm::~THelpAboutForm() = default;

std::unique_ptr<THelpAboutForm> THelpAboutForm::CreateForPage(const std::string& caption, const std::string& url,
                                                              const std::string& title) {
  std::unique_ptr<THelpAboutForm> form(new THelpAboutForm);
  // A plain text view: local pages show without running their scripts.
  form->w_->browser->setSource(QUrl::fromUserInput(QString::fromStdString(url)));
  form->w_->dialog.setWindowTitle(QString::fromStdString(caption));
  // An empty title falls back to the caption, which is what ShowHelpPage() relies on.
  form->w_->banner_title->setText(QString::fromStdString(title.empty() ? caption : title));
  return form;
}

std::string THelpAboutForm::BannerTitle() const { return w_->banner_title->text().toStdString(); }
std::string THelpAboutForm::Caption() const { return w_->dialog.windowTitle().toStdString(); }
TWindowHandle THelpAboutForm::Handle() { return static_cast<TWindowHandle>(w_->dialog.winId()); }
int THelpAboutForm::ShowModal() { return w_->dialog.exec() == QDialog::Accepted ? mrOk : mrCancel; }

// Copies source to target with each version marker replaced. If the source cannot be opened it
// returns before touching the target, so an earlier copy stays as it was.
bool PrepareHelpPage(const std::string& source, const std::string& target) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string marker = "<!--ver-->";
  const std::string version = GetVersionString();
  // The search runs on a lower-cased copy, so <!--VER--> matches too; the position is then used in
  // text itself, which needs both to have the same length. Stepping past the inserted version
  // keeps it from being searched again: with the marker at 5 and version "1.2", the search goes on
  // at 8.
  for (size_t at = 0; (at = LowerAscii(text).find(marker, at)) != std::string::npos; at += version.size())
    text.replace(at, marker.size(), version);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool ShowHelpPage(THelpPage page, const std::string& caption) {
  // Indexed by the value of THelpPage, so the order here must follow that enum.
  static const char* const kPages[] = {"help.html", "whatsnew.html", "about.html"};
  const size_t which = static_cast<size_t>(page);
  std::error_code ec;
  // Only the requested page has to be installed. The error_code overload makes a failed lookup
  // count as not installed instead of throwing.
  if (!std::filesystem::is_regular_file(AppDir + "/" + kPages[which], ec)) {
    BaseLog(std::string("Help page ") + kPages[which] + " is not installed in " + AppDir);
    return false;
  }
  // All three pages are copied, not just the one shown; help.html becomes usehelp.html in
  // DataPath. A page that cannot be read is passed over.
  for (const char* p : kPages) PrepareHelpPage(AppDir + "/" + p, DataPath + "/use" + p);
  std::unique_ptr<THelpAboutForm> form =
      THelpAboutForm::CreateForPage(caption, DataPath + "/use" + kPages[which], "");
  ShowModalOrDefault(*form, mrOk);
  return true;
}

// The crashing file always comes first and is not checked for existence. At most one log follows:
// crash.log if there is one, otherwise usage.log.
std::vector<std::string> CrashFileAttachments(const std::string& file_name) {
  std::vector<std::string> files = {file_name};
  std::error_code ec;
  for (const char* log : {"crash.log", "usage.log"}) {
    const std::string p = DataPath + "/" + log;
    if (std::filesystem::exists(p, ec)) {
      files.push_back(p);
      break;
    }
  }
  return files;
}

// Returns false when the user declines or the send function reports failure. Without settings or a
// stored SupportEmail the address is empty, and the default sender then starts the composer with
// no recipient.
bool OfferToSend(const std::string& file_name) {
  TSendFileDialog dialog(file_name);
  if (ShowModalOrDefault(dialog, mrOk, true) != mrOk) return false;
  const std::string to = AppSettings ? AppSettings->ReadString("General", "SupportEmail", "") : "";
  return g_send && g_send(to, SubstituteProductName("J8 logs"), CrashFileAttachments(file_name));
}

// An empty function restores the mail composer, so a caller can undo its own hook by passing
// nullptr.
void SetSendFilesHook(TSendFilesFn send) { g_send = send ? std::move(send) : SendWithMailComposer; }

}  // namespace j8
