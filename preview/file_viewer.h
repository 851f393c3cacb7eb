#pragma once
// TFileViewer: the preview pane's views, one shown at a time: the document
// viewer (PDF pages with the hits drawn on them, or the text of any other
// document the extraction reads, with the hits marked), the browser (HTML
// with the hits inserted before it is shown, the media page, the text dump,
// mail), and the picture box (scaled to the pane, decoded in the
// background). ShowFile chooses the view from the file's name.
//
// Thread: the user-interface thread.
#include <QImage>
#include <QLabel>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/hit_marks.h"
#include "preview/preview_rules.h"

namespace Poppler {
class Document;
}

namespace j8 {

class TMyBrowser;

// What the views were told about the search, and where the pane's own
// pages are written.
struct TFileViewerEnv {
  THitFinder FindHits;            // null: no marks
  std::string AppDir, DataPath;   // "" data path: the temporary folder
};

// The document viewer: a PDF page or a text, with hit marks and stepping.
class TDocumentView : public QStackedWidget {
 public:
  explicit TDocumentView(QWidget* parent);
  ~TDocumentView() override;
  // False (a message shown) when the bytes are no readable PDF.
  bool ShowPdf(const std::string& bytes, const THitFinder& find);
  void ShowText(const std::u16string& text, const THitFinder& find);
  void ShowMessage(const QString& text);
  void Clear();
  // Re-marks the hits of what is shown (the search changed).
  void RemarkHits(const THitFinder& find);
  // Moves to the next or previous hit (wrapping); false when none.
  bool GoToHit(bool forward);
  // With auto-scroll on (the default) a new document opens at its first
  // hit; off, it opens at its start with the hits marked.
  void SetAutoScroll(bool on) { auto_scroll_ = on; }
  // Finds `text` (ignoring case) after the current place, or before it,
  // wrapping around; a text document selects it, a PDF shows its page.
  // False when the document does not hold it; a PDF is searched in the
  // background (true: the search started; its page is shown once found).
  bool FindText(const QString& text, bool forward);
  // Ctrl+F asks for the text (tests replace the question; false: cancelled);
  // F3 finds it again, Shift+F3 backwards.
  std::function<bool(QString& text)> AskFindText;
  const QString& LastFindText() const { return find_text_; }
  int HitCount() const { return static_cast<int>(hits_.size()); }
  // True while a PDF's pages are still searched for hits (in the
  // background; the hits arrive as they are found).
  bool HitsPending() const { return hits_pending_; }
  // Searches of PDFs (hits, finds) whose threads still run, in any view
  // (tests).
  static int HitSearchesRunning();
  int CurrentHit() const { return current_; }
  int CurrentPage() const { return page_; }
  // The marked texts, in document order.
  std::vector<std::string> HitTexts() const;
  // The hit rectangles of the shown PDF page, in the page label's pixels.
  std::vector<QRect> PageHitRects() const;
  QLabel* PageLabel() const { return page_label_; }
  QString Message() const { return message_->text(); }
  QTextEdit* TextEdit() const { return text_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct THit {
    int page = -1;          // PDF page, -1 for text
    int start = 0, end = 0;  // UTF-16 units of the page's or the text's text
    int color = 0;
    std::vector<QRectF> boxes;  // PDF: in points
    std::string text;
  };
  void RenderPage(int page);
  void MarkText();
  // Starts the search of every page for hits on a thread of its own, with
  // its own copy of the document; `jump`: the first hit found is shown.
  void FindPdfHits(const THitFinder& find, bool jump);
  void StopPdfHits();
  // The hits of one page (any thread, each with its own document).
  static void FindPageHits(Poppler::Document& pdf, int page, const THitFinder& find, std::vector<THit>& hits);
  void TakePdfHits(std::vector<THit> hits, bool done);
  void ShowCaption();

  QTextEdit* text_;
  QLabel* page_label_;
  QLabel* message_;
  QWidget* pdf_panel_;
  QLabel* page_caption_;
  std::unique_ptr<Poppler::Document> pdf_;
  QByteArray pdf_bytes_;
  // The running search of the PDF's hits: its stop mark and its number
  // (answers of an older search are dropped).
  std::shared_ptr<std::atomic<bool>> pdf_search_stop_;
  int pdf_search_ = 0;
  int pdf_find_ = 0;
  std::shared_ptr<std::atomic<bool>> pdf_find_stop_;
  bool hits_pending_ = false;
  bool jump_to_first_hit_ = false;
  std::u16string plain_;
  std::vector<THit> hits_;
  int current_ = -1;
  int page_ = 0;
  double scale_ = 1;
  bool auto_scroll_ = true;
  QString find_text_;
};

// Whether the browser can run here: its sandbox refuses to run as root,
// unless the sandbox was turned off on purpose (the tests).
bool BrowserUsable();

// Where the picture box sends a picture whose decoding raised: the program
// offers to send it to the makers (true: sent). Unset, nothing is offered.
using TOfferToSendFn = std::function<bool(const std::string& file_name)>;
void SetOfferToSend(TOfferToSendFn offer);
// How pictures are decoded (null: the standard reader); for tests of a
// decoder that raises.
using TPictureDecoder = std::function<QImage(const std::string& file_name, QSize box)>;
void SetPictureDecoderForTesting(TPictureDecoder decoder);

class TFileViewer : public QStackedWidget {
 public:
  TFileViewer(TFileViewerEnv env, QWidget* parent);
  ~TFileViewer() override;

  // Shows a file (empty or missing: clears); see the class comment.
  void ShowFile(const std::string& name, bool allow_media, bool inverted, int kind);
  // An e-mail's page in the browser; remote pictures only when allowed.
  void ShowMailPage(const std::string& html_file, bool allow_images);
  // A web page (a favourite, a visited page, a web result) in the browser
  // for web pages; an address it may not load shows a message instead.
  void ShowWebPage(const std::string& url);
  // The browser for web pages while it is shown; null otherwise.
  TMyBrowser* ShownWebBrowser() const;
  void Clear();
  // A message in place of a view.
  void ShowPreviewMessage(const std::string& text);
  // 1 viewer, 2 browser, 3 picture, 4 none.
  int ActiveView() const;
  bool GoToHit(bool forward);
  void SetFindHits(THitFinder find) { env_.FindHits = std::move(find); }
  void SetAutoScroll(bool on) { viewer_->SetAutoScroll(on); }

  TDocumentView* Viewer() const { return viewer_; }
  // The browser, made on first use; null where it cannot run (as root
  // with its sandbox on), where pages are shown as their text instead.
  TMyBrowser* Browser() { return EnsureBrowser(); }
  QLabel* Picture() const { return picture_; }
  const std::string& CurrentFile() const { return current_; }
  // The hits marked in the browser's page (their texts, in page order).
  const std::vector<std::string>& BrowserHits() const { return browser_hits_; }
  int BrowserCurrentHit() const { return browser_current_; }
  // Whether the picture's decoding is done (tests).
  bool PictureReady() const { return picture_ready_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SetMode(int mode);
  TMyBrowser* EnsureBrowser();
  void BlankBrowser();
  // Shows a local page in the browser; false when there is none (the
  // page's text went to the viewer).
  bool ShowInBrowser(const std::string& path);
  void ShowInViewer(const std::string& name, bool inverted);
  void ShowHtml(const std::string& name);
  // A large page's whole marked copy, shown once its start has loaded.
  void ShowPendingPage();
  void ShowBrowserHit(int previous, int current, bool scroll);
  void ShowFolder(const std::string& folder);
  // Stops the text read of the document shown before.
  void CancelTextRead();
  void LoadPicture(const std::string& name);
  std::string PagePath(const char* file) const;
  std::string AppFile(const char* file, const char* fallback) const;

  TFileViewerEnv env_;
  TDocumentView* viewer_;
  TMyBrowser* browser_ = nullptr;
  TMyBrowser* web_browser_ = nullptr;  // made on the first web page
  QLabel* picture_;
  QWidget* blank_;
  std::string current_;
  std::vector<std::string> browser_hits_;
  int browser_current_ = -1;
  struct TPendingPage {
    QUrl first_url;     // the page's start, shown first
    std::string path;   // the whole marked copy
    std::vector<std::string> texts;
    bool ready = false, first_shown = false;
  };
  std::shared_ptr<TPendingPage> pending_page_;
  int restore_scroll_ = -1;
  std::shared_ptr<std::atomic<bool>> text_cancel_ = std::make_shared<std::atomic<bool>>(false);
  QImage picture_image_;
  bool picture_ready_ = false;
  std::shared_ptr<int> picture_generation_;
};

}  // namespace j8
