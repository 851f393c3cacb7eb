/*
 * Shows files, folders, mail and web pages in a preview pane and marks the search's hits in them.
 * TFileViewer chooses a view for each file: TDocumentView for text and PDF, a picture label, or an
 * embedded browser, which is given pages written to files in the data folder first. Slow work (PDF
 * searches, text extraction, picture decoding, marking large pages) runs on detached threads and
 * comes back as queued calls on the window's thread, where the widgets are touched. Each such job
 * carries a number or a stop flag, and whatever shows something new must change it so that late
 * results are dropped.
 */
#include "preview/file_viewer.h"

#include "base/log_sink.h"

#include <poppler-qt6.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <unistd.h>

#include <cstring>
#include <QImageReader>
#include <QInputDialog>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "extractor/document.h"
#include "index/pim_databases_format.h"
#include "platform/com/wide_string.h"
#include "platform/viewer/io_redirect.h"
#include "preview/browser_view.h"
#include "preview/document_text.h"
#include "web/web_pages.h"
#include "ui/list/row_painter.h"

namespace j8 {
namespace fs = std::filesystem;

namespace {

// Runs `work` on its own thread and `done` with its result on the thread of
// `ctx`, unless `ctx` went or a newer job started (the generation moved).
template <class R>
void RunInBackground(QObject* ctx, std::shared_ptr<int> generation, std::function<R()> work,
                     std::function<void(R&)> done) {
  // The count is a plain int because the worker only carries the pointer: it is raised by the
  // caller and compared in the queued call, both on the window's thread. If job 4 is still working
  // when job 5 starts, job 4's result finds 5 there and is dropped.
  const int mine = ++*generation;
  std::thread([ctx = QPointer<QObject>(ctx), generation, mine, work = std::move(work), done = std::move(done)] {
    // Held by pointer so that the queued call can pass `done` a result it may change or move from.
    auto result = std::make_shared<R>(work());
    if (!ctx) return;
    QMetaObject::invokeMethod(
        ctx.data(),
        [generation, mine, result, done] {
          if (*generation == mine) done(*result);
        },
        Qt::QueuedConnection);
  }).detach();
}

// The brushes repeat after five colours: colour 7 gets brush 2.
QColor HitColor(int color) { return HighlightBrushColor(color % 5); }

// Counts the threads of both FindPdfHits and FindText; each lowers it as its last step, after its
// result has been queued.
std::atomic<int> g_hit_searches{0};

constexpr double kPdfDpi = 96;
// Entries listed in a folder's view; the rest are counted.
constexpr size_t kFolderListLimit = 5000;

}  // namespace

// ---------------------------------------------------------------- viewer

TDocumentView::TDocumentView(QWidget* parent) : QStackedWidget(parent) {
  text_ = new QTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  text_->setFocusPolicy(Qt::ClickFocus);
  pdf_panel_ = new QWidget(this);
  auto* lay = new QVBoxLayout(pdf_panel_);
  lay->setContentsMargins(0, 0, 0, 0);
  page_caption_ = new QLabel(pdf_panel_);
  auto* scroll = new QScrollArea(pdf_panel_);
  // Made without a parent because setWidget below gives it to the scroll area's viewport.
  // RenderPage relies on that nesting when it looks for the scroll area two parents up.
  page_label_ = new QLabel;
  page_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  scroll->setWidget(page_label_);
  // The label keeps the size RenderPage gives it, so a page larger than the view gets scroll bars.
  scroll->setWidgetResizable(false);
  scroll->setBackgroundRole(QPalette::Dark);
  lay->addWidget(page_caption_);
  lay->addWidget(scroll, 1);
  message_ = new QLabel(this);
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  addWidget(text_);
  addWidget(pdf_panel_);
  addWidget(message_);
  setFocusPolicy(Qt::ClickFocus);
}

// The search threads are not waited for. They work on their own reference to the bytes and find
// this view gone through their QPointer.
TDocumentView::~TDocumentView() { StopPdfHits(); }

// The searches are stopped first, so hits already queued for the old document no longer match and
// cannot land in the emptied list. The last text searched for stays, so F3 repeats it in the next
// document.
void TDocumentView::Clear() {
  StopPdfHits();
  pdf_.reset();
  pdf_bytes_.clear();
  plain_.clear();
  hits_.clear();
  current_ = -1;
  text_->clear();
  page_label_->clear();
  message_->clear();
  setCurrentWidget(message_);
}

// Clear has already brought the message label to the front, so only its text is left to set.
void TDocumentView::ShowMessage(const QString& text) {
  Clear();
  message_->setText(text);
}

// Returns false, with a message in place of the document, when the bytes do not parse, need a
// password or hold no page. The bytes are kept beside the parsed document because each background
// search parses a document of its own from them.
bool TDocumentView::ShowPdf(const std::string& bytes, const THitFinder& find) {
  Clear();
  pdf_bytes_ = QByteArray::fromStdString(bytes);
  std::unique_ptr<Poppler::Document> doc(Poppler::Document::loadFromData(pdf_bytes_));
  if (!doc || doc->isLocked() || doc->numPages() <= 0) {
    ShowMessage("This document cannot be shown.");
    return false;
  }
  doc->setRenderHint(Poppler::Document::TextAntialiasing);
  doc->setRenderHint(Poppler::Document::Antialiasing);
  pdf_ = std::move(doc);
  page_ = 0;
  setCurrentWidget(pdf_panel_);
  // The search comes before the drawing because it empties the hit list. Its results are queued
  // calls, so they cannot arrive before this method has returned, and the first page is drawn
  // without marks.
  FindPdfHits(find, true);
  RenderPage(0);
  return true;
}

int TDocumentView::HitSearchesRunning() { return g_hit_searches; }

// The flags end the threads at their next page, and the raised number discards what they have
// queued already; either alone would leave late results or wasted work. A running Ctrl+F search
// carries the same number, so it is dropped too.
void TDocumentView::StopPdfHits() {
  if (pdf_search_stop_) *pdf_search_stop_ = true;
  pdf_search_stop_.reset();
  if (pdf_find_stop_) *pdf_find_stop_ = true;
  pdf_find_stop_.reset();
  ++pdf_search_;
  hits_pending_ = false;
  jump_to_first_hit_ = false;
}

// Starts a new search of the whole document, with `jump` saying whether its first hit moves the
// view. Without a document or a finder the old hits just go and nothing is pending.
void TDocumentView::FindPdfHits(const THitFinder& find, bool jump) {
  StopPdfHits();
  hits_.clear();
  current_ = -1;
  if (!pdf_ || !find) return;
  // A document of a thousand pages takes its search many seconds: the
  // window goes on meanwhile, the hits are handed over as they are found.
  hits_pending_ = true;
  jump_to_first_hit_ = jump;
  auto stop = pdf_search_stop_ = std::make_shared<std::atomic<bool>>(false);
  // Taken after StopPdfHits raised it; a number read earlier would make this search's own hits
  // look outdated.
  const int search = pdf_search_;
  const QPointer<TDocumentView> self(this);
  ++g_hit_searches;
  // Capturing the QByteArray shares its data instead of copying it. The thread opens its own
  // Poppler document, so the one the window draws from is not used by two threads.
  std::thread([self, stop, search, bytes = pdf_bytes_, find] {
    // Hands `found` to the window's thread (into the view when it is still
    // there and this is still its search).
    auto hand_over = [&](std::vector<THit>& found, bool done) {
      // Posted to the application object, since the view may be destroyed while the thread works.
      // Whether it still exists is asked inside the call, on the window's thread.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, search, done, hits = std::move(found)]() mutable {
            if (self && self->pdf_search_ == search) self->TakePdfHits(std::move(hits), done);
          },
          Qt::QueuedConnection);
      // The vector was moved from; clearing it gives the next pages a known empty one.
      found.clear();
    };
    std::vector<THit> found;
    std::unique_ptr<Poppler::Document> doc(Poppler::Document::loadFromData(bytes));
    auto last = std::chrono::steady_clock::now();
    bool first = true;
    for (int p = 0, n = doc ? doc->numPages() : 0; p < n && !*stop; ++p) {
      FindPageHits(*doc, p, find, found);
      // The first hits at once; then at most every tenth of a second.
      const auto now = std::chrono::steady_clock::now();
      // With hits found at 0, 30 and 120 ms, the first goes at once, the second waits and goes
      // together with the third.
      if (!found.empty() && (first || now - last >= std::chrono::milliseconds(100))) {
        first = false;
        last = now;
        hand_over(found, false);
      }
    }
    // Sent even when nothing is left or the document did not open, because this call ends the
    // pending state. A stopped search sends nothing: StopPdfHits has ended that state itself.
    if (!*stop) hand_over(found, true);
    --g_hit_searches;
  }).detach();
}

// Adds one batch on the window's thread. Batches come in page order, so appending keeps the list
// sorted and its first entry is the document's first hit. The page is drawn again only for the
// first jump or when the batch touches the page shown; otherwise the caption's new count is
// enough.
void TDocumentView::TakePdfHits(std::vector<THit> hits, bool done) {
  // Asked before the loop below moves the hits out.
  const bool on_page = std::any_of(hits.begin(), hits.end(), [&](const THit& h) { return h.page == page_; });
  for (THit& h : hits) hits_.push_back(std::move(h));
  if (done) hits_pending_ = false;
  if (hits_.empty()) return ShowCaption();
  if (current_ < 0) current_ = 0;
  if (jump_to_first_hit_) {
    jump_to_first_hit_ = false;
    return RenderPage(hits_[0].page);
  }
  if (on_page) return RenderPage(page_);
  ShowCaption();
}

// Appends the hits of page `p` to `hits`. It uses nothing but the document it is given, which lets
// the search thread call it with its own copy.
void TDocumentView::FindPageHits(Poppler::Document& pdf, int p, const THitFinder& find, std::vector<THit>& hits) {
  std::unique_ptr<Poppler::Page> page(pdf.page(p));
  if (!page) return;
  // The page's text as the words' texts joined by blanks, with each
  // unit's box.
  std::u16string text;
  // Runs parallel to `text`, one box per UTF-16 unit. Words "big" and "cat" become "big cat " with
  // 8 units, and the boxes at 3 and 7 are null, so a hit's range can index both.
  std::vector<QRectF> unit_box;
  for (const std::unique_ptr<Poppler::TextBox>& box : page->textList()) {
    const QString word = box->text();
    for (int i = 0; i < word.size(); ++i) {
      text.push_back(static_cast<char16_t>(word[i].unicode()));
      // A unit without a box of its own takes the box of its whole word, so that its hit can still
      // be marked.
      unit_box.push_back(i < static_cast<int>(box->charBoundingBox(i).isNull() ? 0 : word.size())
                             ? box->charBoundingBox(i)
                             : box->boundingBox());
    }
    text.push_back(u' ');
    unit_box.push_back(QRectF());
  }
  // A range's end is exclusive, as the length passed to substr and the loop below need.
  for (const THitRange& r : HitRanges(text.size(), find(text))) {
    THit h;
    h.page = p;
    h.start = r.start;
    h.end = r.end;
    h.color = r.color;
    h.text = plat::WideToUtf8(text.substr(r.start, r.end - r.start));
    // One box per line of the hit (units of one word merge).
    for (int k = r.start; k < r.end; ++k) {
      if (unit_box[k].isNull()) continue;
      // Centres less than 2 points apart in height count as one line: 100 and 101 merge, 100 and
      // 112 start a new box. Without this a hit over a line break would cover everything between
      // its two ends.
      if (!h.boxes.empty() && std::abs(h.boxes.back().center().y() - unit_box[k].center().y()) < 2)
        h.boxes.back() = h.boxes.back().united(unit_box[k]);
      else
        h.boxes.push_back(unit_box[k]);
    }
    hits.push_back(std::move(h));
  }
}

// The boxes are in page points, so they are multiplied by the scale of the last RenderPage, and
// toAlignedRect rounds outwards to whole pixels.
std::vector<QRect> TDocumentView::PageHitRects() const {
  std::vector<QRect> rects;
  for (const THit& h : hits_)
    if (h.page == page_)
      for (const QRectF& b : h.boxes)
        rects.push_back(QRectF(b.x() * scale_, b.y() * scale_, b.width() * scale_, b.height() * scale_).toAlignedRect());
  return rects;
}

// Draws one page with its marks and makes it the current one. The number is clamped, so Page Down
// on the last page just draws that page again.
void TDocumentView::RenderPage(int page) {
  if (!pdf_) return;
  page = std::clamp(page, 0, pdf_->numPages() - 1);
  page_ = page;
  std::unique_ptr<Poppler::Page> p(pdf_->page(page));
  if (!p) return;
  const QSizeF pts = p->pageSizeF();
  const int avail = std::max(200, width() - 24);
  // Fits the page's width, at twice its natural size at most. A view 500 wide leaves 476 pixels,
  // so a page 595 points wide gets a scale of 0.8.
  scale_ = pts.width() > 0 ? std::min(2.0, avail / pts.width()) : 1.0;
  // A point is 1/72 inch, so 72 dots per inch is scale 1; at 0.8 the page is drawn at 57.6 and
  // comes out 476 pixels wide.
  QImage img = p->renderToImage(72 * scale_, 72 * scale_);
  if (img.isNull()) {
    page_label_->setText("This page cannot be shown.");
    return;
  }
  img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  {
    QPainter painter(&img);
    // Multiplying tints the white paper and leaves black letters black; plain filling would cover
    // the text.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (size_t i = 0; i < hits_.size(); ++i) {
      const THit& h = hits_[i];
      if (h.page != page) continue;
      for (const QRectF& b : h.boxes) {
        const QRectF r(b.x() * scale_, b.y() * scale_, b.width() * scale_, b.height() * scale_);
        painter.fillRect(r, HitColor(h.color));
        if (static_cast<int>(i) == current_) {
          // The current hit's frame is drawn over the page in the ordinary mode, then multiplying
          // is set again for the boxes that follow.
          painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
          painter.setPen(QPen(Qt::black, 2));
          painter.drawRect(r.adjusted(-1, -1, 1, 1));
          painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        }
      }
    }
  }
  page_label_->setPixmap(QPixmap::fromImage(img));
  page_label_->resize(img.size());
  ShowCaption();
  // Done after the label has its new size, because the scroll range depends on it. When the person
  // has paged away from the current hit, the scroll position is left alone.
  if (current_ >= 0 && hits_[current_].page == page && !hits_[current_].boxes.empty()) {
    auto* scroll = qobject_cast<QScrollArea*>(page_label_->parentWidget()->parentWidget());
    const QRectF& b = hits_[current_].boxes.front();
    if (scroll) scroll->ensureVisible(int(b.x() * scale_), int(b.y() * scale_), 40, 80);
  }
}

void TDocumentView::ShowCaption() {
  if (!pdf_) return;
  page_caption_->setText(QString("Page %1 of %2%3")
                             .arg(page_ + 1)
                             .arg(pdf_->numPages())
                             .arg(hits_.empty() ? QString() : QString(", hit %1 of %2").arg(current_ + 1).arg(hits_.size())));
}

// The text is kept in `plain_` so that RemarkHits can search it again later without the file.
void TDocumentView::ShowText(const std::u16string& text, const THitFinder& find) {
  Clear();
  plain_ = text;
  text_->setPlainText(QString::fromUtf16(plain_.data(), static_cast<qsizetype>(plain_.size())));
  setCurrentWidget(text_);
  RemarkHits(find);
}

// Applies a changed search to the document already shown. A PDF is drawn once more straight away
// so that the old marks vanish while the new search runs; plain text is searched here and now.
// `auto_scroll_` decides whether the view goes to the first hit.
void TDocumentView::RemarkHits(const THitFinder& find) {
  if (pdf_) {
    FindPdfHits(find, auto_scroll_);
    RenderPage(page_);
    return;
  }
  hits_.clear();
  current_ = -1;
  if (find)
    for (const THitRange& r : HitRanges(plain_.size(), find(plain_))) {
      THit h;
      h.start = r.start;
      h.end = r.end;
      h.color = r.color;
      h.text = plat::WideToUtf8(plain_.substr(r.start, r.end - r.start));
      hits_.push_back(std::move(h));
    }
  // Left at -1 when the view may not move; the next GoToHit then starts at hit 0.
  if (!hits_.empty() && auto_scroll_) current_ = 0;
  MarkText();
}

// Extra selections lie over the text without changing the document, and setting them replaces the
// whole previous list. The cursor then goes to the current hit without selecting it, which brings
// it into view.
void TDocumentView::MarkText() {
  QList<QTextEdit::ExtraSelection> marks;
  for (size_t i = 0; i < hits_.size(); ++i) {
    QTextEdit::ExtraSelection sel;
    sel.cursor = QTextCursor(text_->document());
    sel.cursor.setPosition(hits_[i].start);
    sel.cursor.setPosition(hits_[i].end, QTextCursor::KeepAnchor);
    sel.format.setBackground(HitColor(hits_[i].color));
    if (static_cast<int>(i) == current_) sel.format.setFontWeight(QFont::Bold);
    marks.push_back(sel);
  }
  text_->setExtraSelections(marks);
  if (current_ >= 0) {
    QTextCursor c(text_->document());
    c.setPosition(hits_[current_].start);
    text_->setTextCursor(c);
    text_->ensureCursorVisible();
  }
}

bool TDocumentView::GoToHit(bool forward) {
  if (hits_.empty()) return false;
  const int n = static_cast<int>(hits_.size());
  // Adding n - 1 steps back without going negative: of 5 hits, forward from 4 gives 0 and back
  // from 0 gives 4. With no current hit, both directions start at 0.
  current_ = current_ < 0 ? 0 : (current_ + (forward ? 1 : n - 1)) % n;
  // The person has chosen a place, so hits still arriving must not pull the view to the first one.
  jump_to_first_hit_ = false;
  if (pdf_)
    RenderPage(hits_[current_].page);
  else
    MarkText();
  return true;
}

std::vector<std::string> TDocumentView::HitTexts() const {
  std::vector<std::string> t;
  for (const THit& h : hits_) t.push_back(h.text);
  return t;
}

void TDocumentView::resizeEvent(QResizeEvent* e) {
  QStackedWidget::resizeEvent(e);
  // The scale depends on the view's width, so a PDF page has to be drawn again at each new size.
  if (pdf_) RenderPage(page_);
}

// For plain text the result says whether the text was found. For a PDF true means only that the
// search has started; when it finds nothing the view stays where it is.
bool TDocumentView::FindText(const QString& text, bool forward) {
  if (text.isEmpty()) return false;
  find_text_ = text;
  if (pdf_) {
    // Page after page, on a thread of its own with its own copy of the
    // document; the page found is shown when the view still shows the
    // document and no newer find started.
    const int n = pdf_->numPages(), from = page_, find = ++pdf_find_;
    const QPointer<TDocumentView> self(this);
    // The previous find ends at its next page. Should its result be queued already, the raised
    // `pdf_find_` discards it.
    if (pdf_find_stop_) *pdf_find_stop_ = true;
    auto stop = pdf_find_stop_ = std::make_shared<std::atomic<bool>>(false);
    ++g_hit_searches;
    std::thread([self, stop, bytes = pdf_bytes_, text, forward, n, from, find, search = pdf_search_] {
      std::unique_ptr<Poppler::Document> doc(Poppler::Document::loadFromData(bytes));
      int found = -1;
      for (int step = 1; doc && step <= n && found < 0 && !*stop; ++step) {
        // The steps 1 to n visit each page once, the shown one last. Of 10 pages, 3 forward from
        // page 8 is page 1. Back 3 from page 1 leaves -2, and as C++ keeps the sign, adding n
        // turns it into 8.
        const int page = ((from + (forward ? step : -step)) % n + n) % n;
        std::unique_ptr<Poppler::Page> p(doc->page(page));
        if (p && !p->search(text, Poppler::Page::IgnoreCase).isEmpty()) found = page;
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, find, search, found] {
            // A changed `pdf_search_` means another document or a new marking since the find
            // began; the page number may then belong to something no longer shown.
            if (!self || self->pdf_find_ != find || self->pdf_search_ != search || found < 0) return;
            self->jump_to_first_hit_ = false;
            self->RenderPage(found);
          },
          Qt::QueuedConnection);
      --g_hit_searches;
    }).detach();
    return true;
  }
  // A message is showing, so there is no text to search.
  if (currentWidget() != text_) return false;
  const QTextDocument::FindFlags flags = forward ? QTextDocument::FindFlags() : QTextDocument::FindBackward;
  if (text_->find(text, flags)) return true;
  // Round the end of the document.
  QTextCursor c(text_->document());
  // The second try starts at the far end for the direction: a forward find from the top, a
  // backward one from the bottom.
  c.movePosition(forward ? QTextCursor::Start : QTextCursor::End);
  const QTextCursor before = text_->textCursor();
  text_->setTextCursor(c);
  if (text_->find(text, flags)) return true;
  // Not found anywhere, so the person gets the old cursor and selection back.
  text_->setTextCursor(before);
  return false;
}

void TDocumentView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F && (e->modifiers() & Qt::ControlModifier)) {
    QString text = find_text_;
    // AskFindText, when set, stands in for the input dialog. A cancelled question starts no find
    // and leaves the last text as it was.
    const bool asked = AskFindText ? AskFindText(text) : [&] {
      bool ok = false;
      text = QInputDialog::getText(this, "Find", "Find what:", QLineEdit::Normal, find_text_, &ok);
      return ok;
    }();
    if (asked) FindText(text, true);
    return;
  }
  if (e->key() == Qt::Key_F3) {
    FindText(find_text_, !(e->modifiers() & Qt::ShiftModifier));
    return;
  }
  switch (e->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so this makes the next hit reachable
    // without Shift.
    case Qt::Key_Equal:
      GoToHit(true);
      return;
    case Qt::Key_Minus:
      GoToHit(false);
      return;
    case Qt::Key_PageDown:
      // Paging by hand gives up a jump still waiting for the first hit. Without a PDF the key goes
      // on to the base class.
      jump_to_first_hit_ = false;
      if (pdf_) return RenderPage(page_ + 1);
      break;
    case Qt::Key_PageUp:
      jump_to_first_hit_ = false;
      if (pdf_) return RenderPage(page_ - 1);
      break;
    default:
      break;
  }
  QStackedWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- pane

TFileViewer::TFileViewer(TFileViewerEnv env, QWidget* parent)
    : QStackedWidget(parent), env_(std::move(env)), picture_generation_(std::make_shared<int>(0)) {
  viewer_ = new TDocumentView(this);
  picture_ = new QLabel(this);
  picture_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture_->setAutoFillBackground(true);
  QPalette pal = picture_->palette();
  pal.setColor(QPalette::Window, Qt::white);
  picture_->setPalette(pal);
  blank_ = new QWidget(this);
  addWidget(blank_);
  addWidget(viewer_);
  addWidget(picture_);
  // The blank page is what an empty pane shows, and Clear returns to it.
  setCurrentWidget(blank_);
}

bool BrowserUsable() {
  // The browser's sandbox refuses to run as root; without it the browser
  // runs only where the tests ask for it explicitly.
  if (geteuid() != 0) return true;
  const char* off = std::getenv("QTWEBENGINE_DISABLE_SANDBOX");
  const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // Either variable is enough. QTWEBENGINE_DISABLE_SANDBOX counts only when it is neither empty
  // nor "0".
  return (off && *off && std::string(off) != "0") || (flags && std::strstr(flags, "--no-sandbox"));
}

// Returns null when the browser cannot run here, and callers must have another way to show their
// content. The completion handler is connected once and serves every later page, so it tells from
// the pane's state which load has ended.
TMyBrowser* TFileViewer::EnsureBrowser() {
  if (!browser_ && BrowserUsable()) {
    // Made on first use: the browser's engine starts only when a page is shown.
    browser_ = new TMyBrowser(this);
    addWidget(browser_);
    browser_->OnDocumentComplete([this](bool) {
      if (restore_scroll_ >= 0) {
        // The whole page took its start's place: back to where the person was.
        browser_->RunOwnScript(QString("window.scrollTo(0,%1)").arg(restore_scroll_));
        // Reset at once, so that the next page to finish loading is not scrolled to this one's
        // offset.
        restore_scroll_ = -1;
        // No element carries hit number -1, so nothing loses its bold type, and scrolling is off
        // to keep the offset just restored.
        if (browser_current_ >= 0) ShowBrowserHit(-1, browser_current_, false);
        return;
      }
      // A page with hits and no current one has just appeared, so it opens at its first hit.
      if (!browser_hits_.empty() && browser_current_ < 0) GoToHit(true);
      // The address is compared because another page's load may end while a pending page waits.
      if (pending_page_ && browser_->url() == pending_page_->first_url) {
        pending_page_->first_shown = true;
        ShowPendingPage();
      }
    });
  }
  return browser_;
}

// Never creates a browser just to blank it.
void TFileViewer::BlankBrowser() {
  if (browser_) browser_->Navigate(QUrl("about:blank"));
}

// Returns false when the text viewer took the page instead. The viewer finds and marks hits
// itself, so callers that filled `browser_hits_` then empty it.
bool TFileViewer::ShowInBrowser(const std::string& path) {
  TMyBrowser* b = EnsureBrowser();
  if (!b) {
    // No browser: the page's text in the viewer.
    std::string html;
    plat::ReadAllThrough(path, false, html);
    SetMode(1);
    viewer_->ShowText(plat::Utf8ToWide(extract::HtmlToText(html)), env_.FindHits);
    return false;
  }
  SetMode(2);
  b->Navigate(QUrl::fromLocalFile(QString::fromStdString(path)));
  return true;
}

// Results still on their way are dropped by the raised number, and the flag makes a running
// extraction give up within its next short wait.
TFileViewer::~TFileViewer() {
  ++*picture_generation_;
  *text_cancel_ = true;
}

void TFileViewer::CancelTextRead() {
  *text_cancel_ = true;
  // The old read shares the old flag, which must stay true for it; setting that one back to false
  // could let the read go on. The next read gets a new flag.
  text_cancel_ = std::make_shared<std::atomic<bool>>(false);
}

// The names are fixed, so each new page overwrites the previous one of its kind instead of filling
// the folder.
std::string TFileViewer::PagePath(const char* file) const {
  std::string dir = env_.DataPath.empty() ? QDir::tempPath().toStdString() : env_.DataPath;
  return dir + "/" + file;
}

// A file in the program folder wins. Otherwise the built-in text is written to the data folder on
// each call.
std::string TFileViewer::AppFile(const char* file, const char* fallback) const {
  std::error_code ec;
  if (!env_.AppDir.empty() && fs::exists(env_.AppDir + "/" + file, ec)) return env_.AppDir + "/" + file;
  // Our own copy of the page when the program folder has none.
  const std::string path = PagePath(file);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << fallback;
  return path;
}

// Answers 1 for the text and PDF viewer, 2 for either browser, 3 for the picture and 4 for the
// blank page. Code that means only the document browser must ask ShownWebBrowser as well.
int TFileViewer::ActiveView() const {
  if (currentWidget() == viewer_) return 1;
  if (browser_ && currentWidget() == browser_) return 2;
  if (web_browser_ && currentWidget() == web_browser_) return 2;
  if (currentWidget() == picture_) return 3;
  return 4;
}

void TFileViewer::SetMode(int mode) {
  // A web page shown before stops loading and playing.
  if (ShownWebBrowser()) web_browser_->Navigate(QUrl("about:blank"));
  // The switch comes after the check above, since ShownWebBrowser goes by the current widget.
  // Without a usable browser mode 2 changes nothing.
  if (mode == 1) setCurrentWidget(viewer_);
  if (mode == 2 && EnsureBrowser()) setCurrentWidget(browser_);
  if (mode == 3) setCurrentWidget(picture_);
}

void TFileViewer::Clear() {
  viewer_->Clear();
  BlankBrowser();
  if (web_browser_) web_browser_->Navigate(QUrl("about:blank"));
  browser_hits_.clear();
  browser_current_ = -1;
  // Pictures, text reads and page marking share this one counter, so raising it drops the results
  // of them all.
  ++*picture_generation_;
  pending_page_.reset();
  restore_scroll_ = -1;
  CancelTextRead();
  picture_->clear();
  picture_image_ = QImage();
  current_.clear();
  setCurrentWidget(blank_);
}

// Clear also forgets the current file. A caller that wants the next ShowFile for the same name to
// be recognised has to set `current_` again afterwards.
void TFileViewer::ShowPreviewMessage(const std::string& text) {
  Clear();
  SetMode(1);
  viewer_->ShowMessage(QString::fromStdString(text));
}

// Called for a new file and also again for the same one when the search has changed. A repeated
// file is marked anew in the viewer, left alone when it is a picture or media, and built again as
// a page otherwise.
void TFileViewer::ShowFile(const std::string& file, bool allow_media, bool inverted, int kind) {
  std::error_code ec;
  if (file.empty() || !fs::exists(file, ec)) {
    Clear();
    return;
  }
  std::string name = file;
  // A folder is shown by the browser (its listing).
  if (name.back() != '/' && fs::is_directory(name, ec)) name += '/';
  // The pane's own working files are not previewed; a notice page takes their place.
  if (IsInDataFolder(name, env_.DataPath)) name = AppFile("dontshow.html", kDontShowHtml);
  // Compared only now that the folder slash and the notice page have settled the name, because
  // `current_` holds the settled form.
  const bool same = name == current_;
  current_ = name;
  if (!same) {
    // Work still running for the file shown before is dropped.
    ++*picture_generation_;
    pending_page_.reset();
    restore_scroll_ = -1;
    CancelTextRead();
  }
  // From here on a trailing slash is the mark of a folder.
  kind = !name.empty() && name.back() == '/' ? pkBrowser : ChoosePreviewKind(name, kind, true);
  if (kind == pkViewer) {
    BlankBrowser();
    SetMode(1);
    if (same)
      viewer_->RemarkHits(env_.FindHits);
    else
      ShowInViewer(name, inverted);
    return;
  }
  // Loading it again would start a playing file from its beginning, and a picture has no hits to
  // mark.
  if (same && (kind == pkPicture || IsMediaFile(name))) return;
  if (browser_) browser_->stop();
  browser_hits_.clear();
  browser_current_ = -1;
  if (kind == pkPicture) {
    BlankBrowser();
    SetMode(3);
    LoadPicture(name);
    return;
  }
  std::string target;
  if (browser_) {
    browser_->SetAllowDownloads(false);
    browser_->SetNoActiveX(true);
  }
  if (IsMediaFile(name) && fs::is_regular_file(name, ec) && fs::file_size(name, ec) == 0 && !ec) {
    // Nothing to play, whether the player is on or off.
    ShowPreviewMessage("This file is empty.");
    // The message has cleared the name; with it back, asking for this file again ends at the
    // same-file check above.
    current_ = name;
    return;
  }
  if (IsMediaFile(name)) {
    const std::string page = allow_media ? PagePath("mediaview.html") : PagePath("mediaDontView.html");
    const std::string tpl = allow_media ? AppFile("mediatemplate.html", kMediaTemplateHtml)
                                        : AppFile("mediaDontView.html", kMediaDontViewHtml);
    // The output and the template may be the same file when the program
    // folder has none: build from the text.
    std::string tpl_copy = tpl == page ? PagePath("mediatemplate.tmp") : tpl;
    // Arises with media off, where template and result are both called mediaDontView.html. Opening
    // the result for writing would empty the template before it was read.
    if (tpl == page) fs::copy_file(tpl, tpl_copy, fs::copy_options::overwrite_existing, ec);
    if (BuildMediaPage(name, tpl_copy, page)) target = page;
  } else if (IsHtmlFile(name)) {
    ShowHtml(name);
    return;
  } else if (!name.empty() && name.back() == '/') {
    ShowFolder(name);
    return;
  } else {
    std::string bytes;
    plat::ReadAllThrough(name, inverted, bytes);
    bytes.resize(std::min<size_t>(bytes.size(), TextDumpLimit(name)));
    std::string printable;
    // Replaced one for one by blanks, so the length stays. Bytes above 127 are kept, and only
    // newline and tab survive among the control characters.
    for (unsigned char c : bytes) printable += (c >= 32 || c == '\n' || c == '\t') ? static_cast<char>(c) : ' ';
    const std::string dump = PagePath("textview.txt");
    std::ofstream(dump, std::ios::binary | std::ios::trunc) << printable;
    target = dump;
  }
  if (!target.empty()) ShowInBrowser(target);
}

void TFileViewer::ShowFolder(const std::string& folder) {
  // Our own listing: the browser's needs the page scripts, which are off.
  struct TEntry {
    QString name;
    bool dir = false;
    // -1 stands for no size (a folder, or a file whose size could not be read) and leaves the cell
    // empty, as 0 does for the date.
    int64_t size = -1;
    qint64 modified = 0;
  };
  std::vector<TEntry> entries;
  size_t more = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  const bool readable = !ec;
  for (; readable && it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Entries past the limit are counted without asking for their size or date. Of 5200, 5000 are
    // listed, followed by "and 200 more". They are the first the system returned, not the first by
    // name, as sorting comes later.
    if (entries.size() >= kFolderListLimit) {
      ++more;
      continue;
    }
    TEntry e;
    e.name = QString::fromStdString(it->path().filename().string());
    std::error_code ec2;
    e.dir = it->is_directory(ec2);
    if (!e.dir) {
      const auto size = it->file_size(ec2);
      if (!ec2) e.size = static_cast<int64_t>(size);
    }
    const QDateTime modified = QFileInfo(QString::fromStdString(it->path().string())).lastModified();
    if (modified.isValid()) e.modified = modified.toSecsSinceEpoch();
    entries.push_back(std::move(e));
  }
  // Folders come before files, and names are ordered within each group regardless of case.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    if (a.dir != b.dir) return a.dir;
    return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
  });
  const QLocale locale;
  auto size_text = [&](const TEntry& e) { return e.size >= 0 ? locale.formattedDataSize(e.size) : QString(); };
  auto date_text = [&](const TEntry& e) {
    return e.modified ? locale.toString(QDateTime::fromSecsSinceEpoch(e.modified), QLocale::ShortFormat) : QString();
  };
  if (!EnsureBrowser()) {
    // No browser: the listing as lines of text.
    QString text = QString::fromStdString(folder) + "\n\n";
    if (!readable) text += "This folder cannot be read.\n";
    for (const TEntry& e : entries)
      text += e.name + (e.dir ? "/" : "") + "\t" + size_text(e) + "\t" + date_text(e) + "\n";
    if (more) text += QString("and %1 more\n").arg(more);
    SetMode(1);
    viewer_->ShowText(text.toStdU16String(), env_.FindHits);
    return;
  }
  // A file name may hold characters such as < or &, which would otherwise be read as markup and
  // not shown.
  auto esc = [](const QString& t) { return QString::fromStdString(HtmlEscapeText(t.toStdString())); };
  QString page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                 "body{font-family:sans-serif;font-size:13px;margin:8px}h1{font-size:15px;font-weight:normal}"
                 "table{border-collapse:collapse}td,th{padding:2px 12px 2px 0;text-align:left;white-space:nowrap}"
                 "th{border-bottom:1px solid #ccc;font-weight:normal;color:#555}td.n{text-align:right}"
                 "</style></head><body><h1>" +
                 esc(QString::fromStdString(folder)) + "</h1>";
  if (!readable) {
    page += "<p>This folder cannot be read.</p>";
  } else if (entries.empty()) {
    page += "<p>This folder is empty.</p>";
  } else {
    page += "<table><tr><th>Name</th><th>Size</th><th>Modified</th></tr>";
    for (const TEntry& e : entries) {
      page += "<tr><td>" + esc(e.name) + (e.dir ? "/" : "") + "</td><td class=\"n\">" + esc(size_text(e)) +
              "</td><td>" + esc(date_text(e)) + "</td></tr>";
    }
    page += "</table>";
    if (more) page += "<p>" + QString("and %1 more").arg(more) + "</p>";
  }
  page += "</body></html>";
  const std::string path = PagePath("folderview.html");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << page.toStdString();
  ShowInBrowser(path);
}

// Shows PDF with its layout and plain text directly, both on this thread; other known formats go
// through the extraction.
void TFileViewer::ShowInViewer(const std::string& name, bool inverted) {
  std::string bytes;
  if (!plat::ReadAllThrough(name, inverted, bytes)) {
    viewer_->ShowMessage("This file cannot be read.");
    return;
  }
  const extract::TDocKind kind = extract::DetectKind(name, std::string_view(bytes).substr(0, 512));
  if (kind == extract::TDocKind::Pdf) {
    viewer_->ShowPdf(bytes, env_.FindHits);
    return;
  }
  if (kind == extract::TDocKind::Plain || kind == extract::TDocKind::Unknown) {
    // A format the extraction does not know is shown as text: decoded when
    // it holds no zero byte near its start, else as its readable bytes.
    if (kind == extract::TDocKind::Unknown && bytes.find('\0') < 8192) {
      bytes.resize(std::min<size_t>(bytes.size(), TextDumpLimit(name)));
      for (char& c : bytes)
        if (static_cast<unsigned char>(c) < 32 && c != '\n' && c != '\t') c = ' ';
    }
    viewer_->ShowText(plat::Utf8ToWide(extract::DecodeToUtf8(bytes)), env_.FindHits);
    return;
  }
  // Other formats: their text from the confined extraction process, off the
  // window's thread.
  viewer_->ShowMessage("The file is being read, one moment please...");
  auto finder = env_.FindHits;
  TDocumentTextRequest request;
  // An empty program name makes ReadDocumentText use its in-process readers.
  request.program = env_.AppDir.empty() ? std::string() : env_.AppDir + "/textExtractor";
  request.path = name;
  request.inverted = inverted;
  // A bare pointer: the `keep` capture below holds the flag alive for the thread after
  // CancelTextRead has replaced it.
  request.cancel = text_cancel_.get();
  RunInBackground<TDocumentText>(
      this, picture_generation_, [request, keep = text_cancel_] { return ReadDocumentText(request); },
      [this, finder](TDocumentText& r) {
        if (r.error || r.text.empty())
          viewer_->ShowMessage("This file's text cannot be shown.");
        else
          viewer_->ShowText(plat::Utf8ToWide(r.text), finder);
      });
}

namespace {

// Pages above this size are shown first as their start (about the cut's
// size), marked at once, while the whole page is marked in the background
// and then replaces it.
constexpr size_t kFirstViewPageBytes = 512 << 10;
constexpr size_t kFirstViewCutBytes = 128 << 10;

}  // namespace

void TFileViewer::ShowHtml(const std::string& name) {
  std::string html;
  // An unreadable file is shown as an empty page.
  if (!plat::ReadAllThrough(name, false, html)) html.clear();
  // The marked copy is shown with the file's folder as its base, so its
  // local pictures and style sheets still load.
  const std::string base = "<base href=\"" +
                           QUrl::fromLocalFile(QString::fromStdString(fs::path(name).parent_path().string() + "/"))
                               .toString(QUrl::FullyEncoded)
                               .toStdString() +
                           "\">";
  browser_current_ = -1;
  pending_page_.reset();
  // Exactly 512 KB is still marked whole, here and now. Without a browser there is nothing to gain
  // from a first part, so the page also takes the direct way.
  if (html.size() > kFirstViewPageBytes && EnsureBrowser()) {
    const size_t cut = HtmlCutPoint(html, kFirstViewCutBytes);
    TMarkedHtml first = MarkHitsInHtml(html.substr(0, cut), env_.FindHits, HighlightCss);
    browser_hits_ = first.texts;
    // A file of its own, so that writing the whole page does not disturb the one on screen and its
    // address tells the two loads apart.
    const std::string first_copy = PagePath("htmlfirst.html");
    std::ofstream(first_copy, std::ios::binary | std::ios::trunc) << base << first.html;
    auto pending = std::make_shared<TPendingPage>();
    pending->first_url = QUrl::fromLocalFile(QString::fromStdString(first_copy));
    pending->path = PagePath("htmlview.html");
    // Set before the page is loaded, because the completion handler looks here to recognise the
    // first part.
    pending_page_ = pending;
    ShowInBrowser(first_copy);
    RunInBackground<TMarkedHtml>(
        this, picture_generation_,
        [html = std::move(html), find = env_.FindHits] { return MarkHitsInHtml(html, find, HighlightCss); },
        [this, pending, base](TMarkedHtml& marked) {
          // ShowWebPage drops the pending page without raising the counter, so this comparison is
          // needed as well.
          if (pending_page_ != pending) return;
          std::ofstream(pending->path, std::ios::binary | std::ios::trunc) << base << marked.html;
          pending->texts = std::move(marked.texts);
          // Only after the file is written; the first part may still be loading, and
          // ShowPendingPage then waits for it.
          pending->ready = true;
          ShowPendingPage();
        });
    return;
  }
  TMarkedHtml marked = MarkHitsInHtml(html, env_.FindHits, HighlightCss);
  browser_hits_ = marked.texts;
  const std::string copy = PagePath("htmlview.html");
  {
    // The stream's block ends before the browser is sent to the file, so the page is completely on
    // disk by then.
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << base << marked.html;
  }
  if (!ShowInBrowser(copy)) browser_hits_.clear();
}

// Called when the whole page is ready and again when its first part has loaded. Whichever comes
// last does the work, and the reset below makes it happen once.
void TFileViewer::ShowPendingPage() {
  const std::shared_ptr<TPendingPage> pending = pending_page_;
  if (!pending || !pending->ready || !pending->first_shown || !browser_) return;
  pending_page_.reset();
  // The whole page replaces its start where the person is: at the same
  // scroll offset, with the same current hit.
  if (browser_->url() != pending->first_url) return;
  browser_hits_ = pending->texts;
  // Read before Navigate, which takes the old page away. A value of 0 or more also tells the
  // completion handler that this is a replacement, not a newly opened page.
  restore_scroll_ = static_cast<int>(browser_->page()->scrollPosition().y());
  browser_->Navigate(QUrl::fromLocalFile(QString::fromStdString(pending->path)));
}

// Shows a message's page, with network pictures only when `allow_images` says so; that must be set
// before the load, as each request is decided when it is made. The page is marked in one go,
// whatever its size.
void TFileViewer::ShowMailPage(const std::string& html_file, bool allow_images) {
  if (TMyBrowser* b = EnsureBrowser()) {
    b->SetNoActiveX(true);
    b->SetAllowDownloads(allow_images);
  }
  browser_hits_.clear();
  current_ = html_file;
  ++*picture_generation_;
  pending_page_.reset();
  restore_scroll_ = -1;
  CancelTextRead();
  std::string html;
  plat::ReadAllThrough(html_file, false, html);
  TMarkedHtml marked = MarkHitsInHtml(html, env_.FindHits, HighlightCss);
  browser_hits_ = marked.texts;
  const std::string copy = PagePath("emailview.html");
  std::ofstream(copy, std::ios::binary | std::ios::trunc) << marked.html;
  if (!ShowInBrowser(copy)) browser_hits_.clear();
}

// Web pages have a browser of their own because it runs page scripts, which the document browser
// keeps off. Hits are not marked in them.
void TFileViewer::ShowWebPage(const std::string& url) {
  if (!IsWebNavigationAllowed(url)) {
    BaseLog("Preview: refused to show the page " + url.substr(0, 300));
    ShowPreviewMessage("This page is not shown here: only web pages (http and https addresses) are previewed.");
    return;
  }
  if (!web_browser_ && BrowserUsable()) {
    web_browser_ = new TMyBrowser(this, /*web_pages=*/true);
    addWidget(web_browser_);
  }
  if (!web_browser_) {
    // No browser can run, so at least the address is shown.
    ShowPreviewMessage(url);
    return;
  }
  if (current_ == url && ShownWebBrowser()) return;  // the same page: it stays as the person left it
  // The document views let go of what they showed.
  if (currentWidget() != web_browser_) {
    // Needed only when coming from another view; between two web pages the document views are
    // already empty.
    viewer_->Clear();
    BlankBrowser();
  }
  browser_hits_.clear();
  browser_current_ = -1;
  pending_page_.reset();
  CancelTextRead();
  current_ = url;
  setCurrentWidget(web_browser_);
  web_browser_->Navigate(QUrl(QString::fromStdString(url)));
}

TMyBrowser* TFileViewer::ShownWebBrowser() const {
  return web_browser_ && currentWidget() == web_browser_ ? web_browser_ : nullptr;
}

// The viewer steps through its own hits. In the document browser the step is the same circular
// one, and the earlier number is passed along so that its bold type can be taken off.
bool TFileViewer::GoToHit(bool forward) {
  if (ActiveView() == 1) return viewer_->GoToHit(forward);
  if (ActiveView() != 2 || browser_hits_.empty() || ShownWebBrowser()) return false;
  const int n = static_cast<int>(browser_hits_.size());
  const int prev = browser_current_;
  browser_current_ = browser_current_ < 0 ? 0 : (browser_current_ + (forward ? 1 : n - 1)) % n;
  ShowBrowserHit(prev, browser_current_, true);
  return true;
}

// A hit can be spread over several elements with the same number, so all of them change weight and
// the first is scrolled to. The script runs in the application's world, which works although the
// page's own scripts are off.
void TFileViewer::ShowBrowserHit(int previous, int current, bool scroll) {
  browser_->RunOwnScript(QString("(function(p,c,s){"
                                 "document.querySelectorAll('[data-j8hit=\"'+p+'\"]').forEach(function(e){e.style.fontWeight='';});"
                                 "var e=document.querySelectorAll('[data-j8hit=\"'+c+'\"]');"
                                 "e.forEach(function(x){x.style.fontWeight='bold';});"
                                 "if(s&&e.length)e[0].scrollIntoView({block:'center'});})(%1,%2,%3)")
                             .arg(previous)
                             .arg(current)
                             .arg(scroll ? "true" : "false"));
}

namespace {

TOfferToSendFn g_offer_to_send;
// When set, it replaces DecodePicture. LoadPicture copies it on the window's thread, so the worker
// does not read this variable.
TPictureDecoder g_picture_decoder;

// The picture scaled down (never up) to fit `box`; a null image when the
// file is no picture the reader knows.
QImage DecodePicture(const std::string& name, QSize box) {
  QImageReader reader(QString::fromStdString(name));
  // Turns the picture as its stored orientation says.
  reader.setAutoTransform(true);
  // Known without decoding. A 4000 by 2000 picture for an 800 by 600 box is read at 800 by 400;
  // when the format does not tell its size, the picture is read as it is.
  const QSize natural = reader.size();
  if (natural.isValid() && (natural.width() > box.width() || natural.height() > box.height()))
    reader.setScaledSize(natural.scaled(box, Qt::KeepAspectRatio));
  return reader.read();
}

// Kept apart because a null image alone just means an unreadable picture, while a raised decoder
// is also logged and offered for sending.
struct TPictureLoad {
  QImage image;
  bool raised = false;
};

}  // namespace

void SetOfferToSend(TOfferToSendFn offer) { g_offer_to_send = std::move(offer); }
void SetPictureDecoderForTesting(TPictureDecoder decoder) { g_picture_decoder = std::move(decoder); }

void TFileViewer::LoadPicture(const std::string& name) {
  picture_ready_ = false;
  picture_->clear();
  // The box is taken once, at loading; a later resize does not decode again. A pane not yet laid
  // out has no size and gets 800 by 600.
  const QSize box = size().isEmpty() ? QSize(800, 600) : size();
  TPictureDecoder decode = g_picture_decoder ? g_picture_decoder : DecodePicture;
  RunInBackground<TPictureLoad>(
      this, picture_generation_,
      [name, box, decode] {
        // A decoder that raises must not end the program from its thread.
        TPictureLoad load;
        try {
          load.image = decode(name, box);
        } catch (...) {
          load.raised = true;
        }
        return load;
      },
      [this, name](TPictureLoad& load) {
        picture_image_ = load.image;
        // Becomes true for a failed picture too: it says that the decoding has ended, not that
        // there is an image.
        picture_ready_ = true;
        if (load.image.isNull())
          picture_->setText("This picture cannot be shown.");
        else
          picture_->setPixmap(QPixmap::fromImage(load.image));
        // The image is null here as well, so the message is already showing when the file is
        // offered.
        if (load.raised) {
          BaseLog("Picture preview: decoding raised for " + name + " (NON CRASH)");
          if (g_offer_to_send) g_offer_to_send(name);
        }
      });
}

void TFileViewer::resizeEvent(QResizeEvent* e) { QStackedWidget::resizeEvent(e); }

}  // namespace j8
