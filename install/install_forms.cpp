/*
 * Builds two modal Qt dialogs: a four-page install wizard and a questionnaire shown at uninstall.
 * ShowInstallWizard unpacks the wizard's texts and licence from the records appended to a program
 * file, runs the form and hands back the choices as plain values. The wizard first fills its
 * widgets with built-in wording, then lets an ini file replace wording, fonts and colours. Widgets
 * are found again by object name, and the current page index decides which buttons show and what
 * must hold before moving on. Folders made along the way are remembered so that cancelling can
 * take them back.
 */
#include "install/install_forms.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/temp_file.h"
#include "install/appended_files.h"
#include "install/one_time_install.h"
#include "services/identity.h"
#include "services/settings_safe_ini.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

// The bytes are read as UTF-8, and toStdString on the way back writes UTF-8 too, so folder names
// with accents survive the round trip.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A colour of the ini file: the integer of a colour value (blue in the
// high byte, red in the low).
QColor ColorOf(int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

// One font setting as the ini file gives it. The size is in points, and the colour has blue in the
// high byte, as ColorOf expects.
struct TStyle {
  std::string font;
  int size = 12;
  int color = 0;
  bool bold = false;
  // When false, Apply leaves the widget's palette alone and color is ignored, so the widget keeps
  // the colours it already had.
  bool has_color = true;
};

void Apply(QWidget* w, const TStyle& s) {
  QFont f(Q(s.font));
  // Multiplying before dividing keeps the integer result close: 12 points give 16 pixels, 9 give
  // 12, and 16 give 21 (64 / 3 rounded down).
  f.setPixelSize(s.size * 4 / 3);  // point sizes at 96 dots per inch
  f.setBold(s.bold);
  w->setFont(f);
  if (s.has_color) {
    QPalette p = w->palette();
    // Three roles are set because widgets draw their text with different ones: labels and check
    // boxes use WindowText, edit fields and text views Text, push buttons ButtonText. One function
    // can then style them all.
    p.setColor(QPalette::WindowText, ColorOf(s.color));
    p.setColor(QPalette::Text, ColorOf(s.color));
    p.setColor(QPalette::ButtonText, ColorOf(s.color));
    w->setPalette(p);
  }
}

QLabel* NewLabel(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h) {
  auto* l = new QLabel(Q(text), parent);
  // The object name is the key by which Label() finds the widget later, so it must stay the same
  // as the string used there and be unique within the dialog.
  l->setObjectName(name);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setGeometry(x, y, w, h);
  return l;
}

QPushButton* NewButton(QWidget* parent, const char* name, const char* text, int x, int y, int w) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(x, y, w, 32);
  return b;
}

}  // namespace

// Replaces each "<line>" mark, in upper or lower case, with CR LF and copies everything else
// unchanged. In "a<LINE>b" the mark is met at index 1, six characters are skipped, and the result
// is "a", CR LF, "b".
std::string InstallTextLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // The length test comes first so that text[i + 5] is never read past the end. With fewer than
    // six characters left no mark can fit, and they are copied as they are.
    if (text.size() - i >= 6 && text[i] == '<' && text[i + 5] == '>') {
      std::string word = text.substr(i + 1, 4);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (word == "line") {
        out += "\r\n";
        i += 6;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Builds all pages and buttons with built-in texts, then applies the ini file if there is one,
// then sets the buttons for the first page. That order matters: ApplyInstallText looks up widgets
// by name, and UpdateButtons needs both the pages and their titles.
TInstallForm::TInstallForm(const std::string& install_text, const std::string& license_html)
    : dialog_(std::make_unique<QDialog>()) {
  // The wizard refuses to exist without a licence to show. ShowInstallWizard passes an empty
  // string when the record is absent or cannot be extracted, so that case ends here as an
  // exception.
  if (license_html.empty()) throw std::logic_error("instwiz: the licence text is missing");
  QDialog* d = dialog_.get();
  d->setObjectName("InstallForm");
  d->setFixedSize(551, 378);
  QFont base("Arial");
  base.setPixelSize(16);
  d->setFont(base);
  QPalette silver = d->palette();
  silver.setColor(QPalette::Window, QColor(192, 192, 192));
  d->setPalette(silver);
  d->setAutoFillBackground(true);

  auto* group = new QGroupBox(d);
  group->setObjectName("GroupBox1");
  group->setGeometry(8, 8, 537, 321);
  auto* logo = new QLabel(group);
  logo->setObjectName("Image1");
  QPixmap pixmap(":/j8graphics/INSTWIZ_LOGO");
  if (!pixmap.isNull()) logo->setPixmap(pixmap);
  // Without the logo image the label still takes up a 128 by 128 square.
  logo->setGeometry(16, 16, pixmap.isNull() ? 128 : pixmap.width(), pixmap.isNull() ? 128 : pixmap.height());

  pages_ = new QStackedWidget(group);
  pages_->setObjectName("PageControl1");
  pages_->setGeometry(192, 16, 329, 297);
  const int w = 321;
  // Welcome.
  auto* welcome = new QWidget;
  welcome->setObjectName("InstallWelcomeTab");
  NewLabel(welcome, "Page1Header", "Welcome!", 4, 4, w, 32);
  NewLabel(welcome, "Page1Text", SubstituteProductName("J8 finds your files and mail as you type."), 4, 44, w, 190);
  auto* link = NewLabel(welcome, "Page1Link", "", 4, 240, w, 24);
  // Hidden until ApplyInstallText finds a link text.
  link->setVisible(false);
  link->setCursor(Qt::PointingHandCursor);
  // The address is read from link_url_ at the time of the click, because the ini file is applied
  // only after this connection is made. The link's own href is just a placeholder and is ignored.
  QObject::connect(link, &QLabel::linkActivated, d, [this] { QDesktopServices::openUrl(QUrl(Q(link_url_))); });
  pages_->addWidget(welcome);
  // Licence.
  auto* license = new QWidget;
  license->setObjectName("LicenseTab");
  NewLabel(license, "LicensePageHeader", "License Agreement", 4, 4, w, 32);
  auto* text = new QTextBrowser(license);
  text->setObjectName("license");
  text->setGeometry(4, 40, w, 210);
  text->setHtml(Q(license_html));
  // Clicking a link inside the licence does nothing, so the text cannot be replaced by another
  // page.
  text->setOpenLinks(false);
  auto* check = new QCheckBox("I agree to the license agreement.", license);
  check->setObjectName("LicenseCheck");
  check->setGeometry(4, 258, w, 28);
  QObject::connect(check, &QCheckBox::toggled, d, [this] { UpdateButtons(); });
  pages_->addWidget(license);
  // Options.
  auto* options = new QWidget;
  options->setObjectName("InstallOptionsTab");
  NewLabel(options, "OptionsPageHeader", "Installation Options", 4, 4, w, 32);
  NewLabel(options, "OptionsPageBody", SubstituteProductName("Where would you like to install J8?"), 4, 44, w, 44);
  auto* edit = new QLineEdit(options);
  edit->setObjectName("InstallLocEdit");
  edit->setGeometry(4, 96, w - 90, 30);
  auto* browse = NewButton(options, "BrowseButton", "Browse", w - 80, 95, 80);
  QObject::connect(browse, &QPushButton::clicked, d, [this, edit] {
    const QString chosen = QFileDialog::getExistingDirectory(
        dialog_.get(), Q(SubstituteProductName("Choose J8 Installation Folder")), edit->text());
    // A cancelled folder dialog returns an empty string, and the path typed so far is then kept.
    if (!chosen.isEmpty()) edit->setText(chosen);
  });
  auto* desktop = new QCheckBox("Create Desktop Icon", options);
  desktop->setObjectName("DesktopIconCheck");
  desktop->setGeometry(4, 146, w, 28);
  desktop->setChecked(true);
  auto* start = new QCheckBox(Q(SubstituteProductName("Start J8 when Windows starts")), options);
  start->setObjectName("StartWithWinCheck");
  start->setGeometry(4, 180, w, 28);
  start->setChecked(true);
  pages_->addWidget(options);
  // Final.
  auto* final_page = new QWidget;
  final_page->setObjectName("FinalPageTab");
  NewLabel(final_page, "FinalPageHeader", "Indexing", 4, 4, w, 32);
  NewLabel(final_page, "FinalPageBody", "", 4, 44, w, 240);
  pages_->addWidget(final_page);
  // One title per page, since UpdateButtons indexes titles_ with the page number.
  for (int n = 1; n <= 4; ++n)
    titles_.push_back(SubstituteProductName("J8 Installation -- Step " + std::to_string(n) + " of 4"));

  auto* cancel = NewButton(d, "CancelButton", "Cancel", 16, 339, 82);
  auto* back = NewButton(d, "BackButton", "< Back", 370, 339, 82);
  auto* next = NewButton(d, "NextButton", "Next >", 456, 339, 82);
  // Overlaps the place of Back and Next. UpdateButtons shows it only on the first page, where
  // those two are hidden, and a click takes the same path as Next.
  auto* start_install = NewButton(d, "StartInstallButton", "Start Installation", 384, 339, 157);
  auto* finish = NewButton(d, "FinishInstallButton", "Finish", 382, 339, 157);
  QObject::connect(cancel, &QPushButton::clicked, d, [d] { d->done(mrCancel); });
  QObject::connect(back, &QPushButton::clicked, d, [this] { BackButtonClick(); });
  QObject::connect(next, &QPushButton::clicked, d, [this] { NextButtonClick(); });
  QObject::connect(start_install, &QPushButton::clicked, d, [this] { NextButtonClick(); });
  QObject::connect(finish, &QPushButton::clicked, d, [d] { d->done(mrOk); });

  std::error_code ec;
  if (!install_text.empty() && fs::exists(install_text, ec)) {
    TSafeIni ini(install_text);
    ApplyInstallText(ini);
  }
  UpdateButtons();
}

// Defined here, where QDialog is a complete type, as the unique_ptr needs that to delete it. The
// dialog in turn deletes its child widgets.
TInstallForm::~TInstallForm() = default;
// Asking for winId makes Qt create the native window if there is none yet.
TWindowHandle TInstallForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
// Any way of ending the dialog other than Finish, such as closing its window, counts as a cancel.
int TInstallForm::ShowModal() {
  const int r = dialog_->exec();
  return r == mrOk ? mrOk : mrCancel;
}
QDialog& TInstallForm::Dialog() { return *dialog_; }
int TInstallForm::PageIndex() const { return pages_->currentIndex(); }
// This and the accessors below dereference the lookup directly, so the name must belong to a
// widget of that type made in the constructor.
QLineEdit& TInstallForm::InstallLocEdit() { return *dialog_->findChild<QLineEdit*>("InstallLocEdit"); }
QCheckBox& TInstallForm::LicenseCheck() { return *dialog_->findChild<QCheckBox*>("LicenseCheck"); }
QCheckBox& TInstallForm::DesktopIconCheck() { return *dialog_->findChild<QCheckBox*>("DesktopIconCheck"); }
QCheckBox& TInstallForm::StartWithWinCheck() { return *dialog_->findChild<QCheckBox*>("StartWithWinCheck"); }
QPushButton& TInstallForm::Button(const char* name) { return *dialog_->findChild<QPushButton*>(name); }
QLabel& TInstallForm::Label(const char* name) { return *dialog_->findChild<QLabel*>(name); }

void TInstallForm::SetProposedFolder(const std::string& folder) { InstallLocEdit().setText(Q(folder)); }

// Overwrites the built-in wording and sets every style. The texts default to an empty string, so a
// key the ini file lacks blanks its label or title instead of keeping the built-in wording.
void TInstallForm::ApplyInstallText(TSafeIni& ini) {
  auto text = [&](const char* section, const char* key) {
    return Q(InstallTextLineBreaks(ini.ReadString(section, key, "")));
  };
  titles_ = {InstallTextLineBreaks(ini.ReadString("WelcomePage", "Title", "")),
             InstallTextLineBreaks(ini.ReadString("LicensePage", "Title", "")),
             InstallTextLineBreaks(ini.ReadString("OptionsPage", "Title", "")),
             InstallTextLineBreaks(ini.ReadString("FinalPage", "Title", ""))};
  Label("Page1Header").setText(text("WelcomePage", "Head"));
  Label("Page1Text").setText(text("WelcomePage", "Body"));
  const QString link_text = text("WelcomePage", "LinkText");
  link_url_ = ini.ReadString("WelcomePage", "LinkURL", "");
  // Escaping makes characters such as & and < in the link text appear as typed and not act as
  // markup.
  Label("Page1Link").setText("<a href=\"link\">" + link_text.toHtmlEscaped() + "</a>");
  Label("Page1Link").setVisible(!link_text.isEmpty());
  LicenseCheck().setText(text("LicensePage", "LicenseCheck"));
  Label("LicensePageHeader").setText(text("LicensePage", "Head"));
  Label("OptionsPageHeader").setText(text("OptionsPage", "Head"));
  Label("OptionsPageBody").setText(text("OptionsPage", "Body"));
  DesktopIconCheck().setText(text("OptionsPage", "DesktopIconCheck"));
  StartWithWinCheck().setText(text("OptionsPage", "StartWithWinCheck"));
  Label("FinalPageHeader").setText(text("FinalPage", "Head"));
  Label("FinalPageBody").setText(text("FinalPage", "Body"));

  const std::string def_font = ini.ReadString("Default", "Font", "Arial");
  const int def_head = ini.ReadInteger("Default", "HeadSize", 16), def_body = ini.ReadInteger("Default", "BodySize", 12);
  const int def_head_color = ini.ReadInteger("Default", "HeadColor", 0);
  const int def_body_color = ini.ReadInteger("Default", "BodyColor", 0);
  // A page's own key wins, then the Default section, then the constant. With HeadSize in neither
  // place the heading gets 16 points, which Apply turns into 21 pixels.
  auto heading = [&](const char* s) {
    return TStyle{ini.ReadString(s, "HeadFont", def_font), ini.ReadInteger(s, "HeadSize", def_head),
                  ini.ReadInteger(s, "HeadColor", def_head_color), true};
  };
  auto body = [&](const char* s) {
    return TStyle{ini.ReadString(s, "BodyFont", def_font), ini.ReadInteger(s, "BodySize", def_body),
                  ini.ReadInteger(s, "BodyColor", def_body_color), false};
  };
  Apply(&Label("Page1Header"), heading("WelcomePage"));
  Apply(&Label("Page1Text"), body("WelcomePage"));
  TStyle link = body("WelcomePage");
  // Passed through ColorOf this gives red 0, green 0, blue 255. The link keeps the page's body
  // font and size but not its colour.
  link.color = 0xFF0000;  // blue
  Apply(&Label("Page1Link"), link);
  Apply(&Label("LicensePageHeader"), heading("LicensePage"));
  Apply(&LicenseCheck(), body("LicensePage"));
  // The licence does not follow the Default section: it falls back to Arial at 9 points, which is
  // 12 pixels, and keeps its own colours.
  Apply(dialog_->findChild<QTextBrowser*>("license"),
        TStyle{ini.ReadString("LicensePage", "LicenseTextFont", "Arial"),
               ini.ReadInteger("LicensePage", "LicenseTextSize", 9), 0, false, false});
  Apply(&Label("OptionsPageHeader"), heading("OptionsPage"));
  Apply(&Label("OptionsPageBody"), body("OptionsPage"));
  Apply(&DesktopIconCheck(), body("OptionsPage"));
  Apply(&StartWithWinCheck(), body("OptionsPage"));
  // The edit field shares the page's body font, but its size and colour have keys of their own
  // that fall back to the Default section, not to the page's BodySize and BodyColor.
  Apply(&InstallLocEdit(), TStyle{ini.ReadString("OptionsPage", "BodyFont", def_font),
                                  ini.ReadInteger("OptionsPage", "EditSize", def_body),
                                  ini.ReadInteger("OptionsPage", "EditColor", def_body_color), false});
  Apply(&Button("BrowseButton"), TStyle{ini.ReadString("OptionsPage", "ButtonFont", def_font),
                                        ini.ReadInteger("OptionsPage", "ButtonSize", def_body), 0, false, false});
  Apply(&Label("FinalPageHeader"), heading("FinalPage"));
  Apply(&Label("FinalPageBody"), body("FinalPage"));
}

// Brings the title and buttons in line with the current page, so it must run after each page
// change. The first page shows Start Installation, the middle ones Back and Next, the last Back
// and Finish.
void TInstallForm::UpdateButtons() {
  const int page = pages_->currentIndex(), last = pages_->count() - 1;
  dialog_->setWindowTitle(Q(titles_[static_cast<size_t>(page)]));
  Button("StartInstallButton").setVisible(page == 0);
  Button("BackButton").setVisible(page != 0);
  Button("NextButton").setVisible(page > 0 && page < last);
  QPushButton& finish = Button("FinishInstallButton");
  finish.setVisible(page == last);
  QPushButton& anchor = page == last ? finish : Button("NextButton");
  // Back sits 4 pixels left of its neighbour. Beside Next, at 456, it goes to 456 - 82 - 4 = 370;
  // beside the wider Finish, at 382, it goes to 296.
  Button("BackButton").move(anchor.x() - Button("BackButton").width() - 4, Button("BackButton").y());
}

// Checks the page being left and moves on only if it passes; each early return keeps the user
// where they are. The licence must be ticked, and the chosen folder must exist or be created.
void TInstallForm::NextButtonClick() {
  const int page = pages_->currentIndex();
  if (page == 1 && !LicenseCheck().isChecked()) {
    MessageDlgOrLog("Please acknowledge the license agreement to continue.", TMsgDlgType::mtError, mbOK, 0, mrOk,
                    true);
    return;
  }
  if (page == 2) {
    const std::string folder = InstallLocEdit().text().toStdString();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      const int answer = MessageDlgOrLog("The directory " + folder + " does not exist.  Do " +
                                             "you want to create it?",
                                         TMsgDlgType::mtConfirmation, mbYes | mbNo, 0, mrYes, true);
      if (answer != mrYes) return;
      // Noted before anything is created, since afterwards new and old folders look alike. If
      // /home/a exists and /home/a/x/y is chosen, the list gets /home/a/x/y and then /home/a/x,
      // deepest first, and stops at the existing parent.
      for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) created_.push_back(p.string());
      fs::create_directories(folder, ec);
      if (ec) {
        MessageDlgOrLog("Cannot create " + folder + ": " + ec.message(), TMsgDlgType::mtError, mbOK, 0, mrOk, true);
        return;
      }
    }
  }
  if (page < pages_->count() - 1) pages_->setCurrentIndex(page + 1);
  UpdateButtons();
}

void TInstallForm::BackButtonClick() {
  if (pages_->currentIndex() > 0) pages_->setCurrentIndex(pages_->currentIndex() - 1);
  UpdateButtons();
}

// Runs the whole wizard and returns its answers. The fields are filled in even after a cancel, so
// the caller must look at Ok before using them.
TInstallAnswers ShowInstallWizard(const std::string& proposed_folder, const std::string& exe_file) {
  TAppendedFiles records(exe_file);
  std::string temp = GetTempFolder();
  std::string install_text;
  // The file name is joined on directly, so the temp folder's path has to end with a separator. If
  // the record is absent or extraction fails, the path stays empty and the form keeps its built-in
  // texts.
  if (records.FindFile("installtext.ini") && records.ExtractFile("installtext.ini", temp + "installtext.ini"))
    install_text = temp + "installtext.ini";
  std::string license;
  if (records.FindFile("license.html") && records.ExtractFile("license.html", temp + "license.html")) {
    std::ifstream in(temp + "license.html", std::ios::binary);
    license.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  TInstallAnswers answers;
  TInstallForm form(install_text, license);
  form.SetProposedFolder(proposed_folder);
  answers.Ok = ShowModalOrDefault(form, mrCancel, true) == mrOk;
  if (!answers.Ok) {
    // A cancelled wizard takes back the folders it made (while empty).
    std::error_code ec;
    // Removing the deepest folder first leaves its parent empty when its turn comes. A folder that
    // holds anything fails to go, the error is ignored and the loop carries on.
    for (const std::string& made : form.CreatedFolders()) fs::remove(made, ec);
  }
  answers.Folder = form.InstallLocEdit().text().toStdString();
  answers.DesktopIcon = form.DesktopIconCheck().isChecked();
  answers.StartWithSession = form.StartWithWinCheck().isChecked();
  return answers;
}

// Lays out the questions from top to bottom, with the email field filled in beforehand from
// user_email. The width is fixed and the layout decides the height.
TUninstQueryForm::TUninstQueryForm(const std::string& user_email) : dialog_(std::make_unique<QDialog>()) {
  QDialog* d = dialog_.get();
  d->setObjectName("UninstQueryForm");
  d->setWindowTitle(Q(SubstituteProductName("Uninstalling J8")));
  d->setFixedWidth(395);
  QFont base("Arial");
  base.setPixelSize(11 * 4 / 3);
  d->setFont(base);
  auto* layout = new QVBoxLayout(d);
  // Adds each label to the layout at once, so the order of the calls is the order on screen.
  auto label = [&](const char* name, const std::string& text) {
    auto* l = new QLabel(Q(text), d);
    l->setObjectName(name);
    l->setWordWrap(true);
    layout->addWidget(l);
    return l;
  };
  label("Label1", SubstituteProductName(" We really, really want to improve J8!"));
  label("Label2",
        "Please help by telling us why you are uninstalling it. We promise that a real human being will read your "
        "note.");
  label("Label3", SubstituteProductName("Also, if you want a chance to win $50, include your name and phone number "
                                        "with your comment. We want to call some users to ask about their "
                                        "experience with J8.  All information you provide will be held strictly "
                                        "confidential."));
  QLabel* offer = label("Label4", "If we call, we'll pay you $50 just to hear your thoughts.");
  QFont bold = offer->font();
  bold.setBold(true);
  offer->setFont(bold);
  label("Label6",
        "But even if you don't want to give your name and phone number, please tell us - in the box below - what we "
        "should improve. We want to know. We can take it.  We're masochists. Don't hold back.");
  label("Label7", "Reason for Uninstalling:");
  memo_ = new QPlainTextEdit(d);
  memo_->setObjectName("Memo1");
  memo_->setFixedHeight(90);
  layout->addWidget(memo_);
  auto* form = new QFormLayout;
  name_ = new QLineEdit(d);
  name_->setObjectName("NameEdit");
  email_ = new QLineEdit(Q(user_email), d);
  email_->setObjectName("EmailEdit");
  phone_ = new QLineEdit(d);
  phone_->setObjectName("PhoneNumberEdit");
  form->addRow("Your Name:", name_);
  form->addRow("Your Email:", email_);
  form->addRow("Your Phone Number:", phone_);
  layout->addLayout(form);
  auto* submit = new QPushButton("Continue", d);
  submit->setObjectName("Submit");
  submit->setDefault(true);
  layout->addWidget(submit, 0, Qt::AlignHCenter);
  QObject::connect(submit, &QPushButton::clicked, d, [this] {
    // The four texts are assigned by position: comment, name, email, phone. They are copied before
    // the dialog ends, and only here, so closing the window by other means leaves answers_ as it
    // was.
    answers_ = {memo_->toPlainText().toStdString(), name_->text().toStdString(), email_->text().toStdString(),
                phone_->text().toStdString()};
    dialog_->done(mrOk);
  });
}

TUninstQueryForm::~TUninstQueryForm() = default;
TWindowHandle TUninstQueryForm::Handle() { return static_cast<TWindowHandle>(dialog_->winId()); }
int TUninstQueryForm::ShowModal() { return dialog_->exec() == mrOk ? mrOk : mrCancel; }
QDialog& TUninstQueryForm::Dialog() { return *dialog_; }

}  // namespace j8
