#pragma once
// The MIME reader: one raw Internet message parsed into a tree of parts with
// their header lines, raw bodies and decoded bodies; the plain-text and HTML
// body parts picked out, every other leaf part listed as an attachment; the
// sender, reply-to address, recipients, subject and date answered with their
// encoded words decoded. Plain messages that carry uuencoded blocks become a
// multipart message with one attachment part per block.
//
// Text is answered in UTF-8, converted from the charset the message declares
// (8-bit text without a charset goes through a detector). Lines end at CR LF;
// a message whose lines end with a lone LF is read as if they ended with
// CR LF. Decoding runs one line per DecodeStep, so that a caller can spread a
// large attachment over several time slices.
//
// Bad input never raises: a missing or unclosed boundary keeps what was read,
// an unknown transfer encoding leaves the body undecoded, an unusable date
// gives 0. The tree is bounded: multipart nesting deeper than
// kMaxMimeDepth is kept as a leaf, a message keeps at most kMaxMimeParts
// parts and each part at most kMaxHeaderLines header lines; each cut is
// logged once to the e-mail scan log.
//
// Thread: one message object is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/date_utils.h"

namespace j8 {

class TMailMessage2000;
class TMailPart;

constexpr int kMaxMimeDepth = 64;
constexpr int kMaxMimeParts = 10000;
constexpr int kMaxHeaderLines = 10000;
// A message above this size is logged when it is read.
constexpr size_t kLargeMessageBytes = 32u << 20;

enum TEncodingType { etBase64, etQuotedPrintable, etNoEncoding, et7Bit };

// The sub-parts of a part, in the order met (owned).
class TMailPartList {
 public:
  int Count() const { return static_cast<int>(parts_.size()); }
  TMailPart* GetPart(int index) const { return parts_[static_cast<size_t>(index)].get(); }
  void Add(std::unique_ptr<TMailPart> part) { parts_.push_back(std::move(part)); }
  void Clear() { parts_.clear(); }

 private:
  std::vector<std::unique_ptr<TMailPart>> parts_;
};

class TMailPart {
 public:
  // Raises "<name>: TMailPart must be owned by a TMailMessage2000" when
  // `message` is null.
  TMailPart(TMailMessage2000* message, TMailPart* parent, std::string name = "TMailPart");
  virtual ~TMailPart();
  TMailPart(const TMailPart&) = delete;
  TMailPart& operator=(const TMailPart&) = delete;

  // Parses `text` (with its header block when `with_headers`). The part
  // keeps no reference to `text`.
  void LoadFromText(std::string_view text, bool with_headers);
  // LoadFromText with headers.
  void LoadFromStringStream(const std::string& stream) { LoadFromText(stream, true); }

  // The value of the n-th (0-based) header of the name (any case), trimmed.
  // The structured headers (Content-Type, Content-Disposition and the other
  // "Content-" headers) end at the first ";" outside quotes and lose one pair
  // of surrounding quotes; the others keep their whole text.
  std::string GetHeaderValue(std::string_view name, int occurrence = 0) const;
  // A parameter of the first header of the name ("name", "filename",
  // "charset", "boundary"), RFC 2231 continuations and charsets included
  // (then converted to UTF-8); "" when absent.
  std::string GetHeaderParam(std::string_view name, std::string_view param) const;
  bool HasHeader(std::string_view name) const;
  // The n-th (0-based) header of the name exists.
  bool HasHeaderOccurrence(std::string_view name, int occurrence) const;
  bool HasHeaderParam(std::string_view name, std::string_view param) const;
  void SetHeaderValue(std::string_view name, std::string_view value);
  void SetHeaderParam(std::string_view name, std::string_view param, std::string_view value);

  // The part's file name (Content-Type name, Content-Disposition filename or
  // Content-ID), decoded, with the type's extension added when it has none,
  // made safe (SanitizeMimeFileName); "" when none.
  std::string GetFileName() const;
  std::string GetContentTypeLower() const;
  std::string GetBoundary() const;

  // Step-wise decoding of the raw body into DecodedBody.
  void BeginDecode();
  // Decodes one line; true when the part is decoded.
  bool DecodeStep();
  void Decode();
  // The decoded body as base64 lines of 76 characters into the raw body;
  // Content-Transfer-Encoding becomes "base64".
  void EncodeBodyBase64();
  bool IsDecoded() const { return decoded_; }
  bool DecodeBegun() const { return begun_; }
  // The decoded body as UTF-8 text, from the part's charset parameter.
  std::string DecodedText() const;

  std::vector<std::string> HeaderLines;
  std::string_view RawBody() const { return raw_; }
  std::string DecodedBody;
  TMailPartList SubParts;
  TMailPart* Parent() const { return parent_; }
  TMailMessage2000* Message() const { return message_; }
  const std::string& Name() const { return name_; }
  std::string Boundary;  // the boundary that separated the part from its siblings
  std::string TransferEncoding;
  bool InRelated = false;
  bool Queued = false;

 protected:
  void Load(std::string_view text, bool with_headers, int depth);
  void ClearPart();

 private:
  friend class TMailMessage2000;
  size_t ReadHeaders(std::string_view text);
  void LoadMultipart(std::string_view body, int depth);
  void LoadUuencoded(std::string_view body);
  void SetRaw(std::string text);
  int LocateHeaderLine(std::string_view name, int occurrence) const;

  TMailMessage2000* message_;
  TMailPart* parent_;
  std::string name_;
  std::string_view raw_;  // into the message's text, or own_raw_
  std::string own_raw_;
  std::string own_text_;   // the text of a part loaded on its own
  std::string own_carry_;  // base64 characters of an unfinished group
  size_t cursor_ = 0;     // the next line to decode
  size_t skipped_ = 0;    // characters outside the base64 alphabet met
  int encoding_ = 0;      // 0 copy, 1 quoted-printable, 2 base64, 3 uucode
  bool begun_ = false;
  bool decoded_ = false;
  uint32_t boundary_counter_ = 0;
};

class TMailRecipients {
 public:
  TMailRecipients(TMailMessage2000& message, std::string header) : message_(message), header_(std::move(header)) {}
  int Count();
  std::string GetName(int index);
  std::string GetAddress(int index);
  void Reset() { parsed_length_ = -1; }

 private:
  void Parse();
  TMailMessage2000& message_;
  std::string header_;
  std::vector<std::string> names_, addresses_;
  long parsed_length_ = -1;
};

class TMailMessage2000 : public TMailPart {
 public:
  TMailMessage2000();
  ~TMailMessage2000() override;

  // Parses one message: discards the previous tree, the classification and
  // the recipient lists, and classifies the new parts (Reset).
  void LoadMessage(std::string_view text, bool with_headers = true);

  std::string GetFromName();
  std::string GetFromAddress();
  std::string GetReplyToName();
  std::string GetReplyToAddress();
  std::string GetSubject();
  // The Date header, else the date of the last Received header; 0 when none.
  TDateTime GetDate();
  // Classifies the parts when a load asked for it.
  void Reset();
  std::string GetAddressName(std::string_view header, int index);
  std::string GetAddressValue(std::string_view header, int index);

  // Results of the classification.
  std::vector<TMailPart*> Attachments;
  TMailPart* PlainBodyPart = nullptr;
  TMailPart* HtmlBodyPart = nullptr;
  TMailPart* MixedPart = nullptr;
  TMailPart* RelatedPart = nullptr;
  TMailPart* AlternativePart = nullptr;
  // The decoded bodies in UTF-8.
  std::string PlainBody;
  std::string HtmlBody;

  TMailRecipients To, Cc, Bcc;
  std::string Charset = "iso-8859-1";
  TEncodingType TextEncoding = etQuotedPrintable;
  bool NeedsClassifying = false;

  // The total length of the header lines of the message itself.
  long HeaderTextLength() const;
  // Bookkeeping of the bounds (parts made, whether each cut was logged).
  int PartCount = 0;
  bool DepthCutLogged = false, PartCutLogged = false, HeaderCutLogged = false, CharsetLogged = false,
       Base64Logged = false;

 private:
  friend class TMailPart;
  void Classify(TMailPart& part);
  bool OfferAsBody(TMailPart& part, const std::string& type);
  std::string text_;  // the message's text, CR LF line ends
};

// Encoded words (RFC 2047: B and Q, and U for a uuencoded line) decoded into
// UTF-8 from their charsets; adjacent encoded words are joined; raw 8-bit
// text goes through the charset detector. The text is trimmed first.
std::string DecodeHeaderText(std::string_view text, bool* unknown_charset = nullptr);
// A message date ("Mon, 5 Jan 2004 10:00:00 +0100") as a local TDateTime at
// that moment; 0 when no date can be read.
TDateTime ParseMailDate(std::string_view text);
// "Mon, 05 Jan 2004 10:00:00 +0100" (the local offset; "GMT" at offset 0).
std::string FormatRFC822Date(TDateTime local);
// Trimmed, at most 254 bytes, with every character below 32 and each of
// : \ / * ? " < > | ' turned into "_"; a name made only of dots becomes "_".
std::string SanitizeMimeFileName(std::string_view name);
// Quoted-printable, text mode: bytes of 128 and above and "=" escaped, a soft
// break "=" CR LF after 71 characters on a line.
std::string QPEncode(std::string_view text);
// One line each.
std::string QPDecodeLine(std::string_view line);
std::string Base64DecodeText(std::string_view line);
std::string UUDecodeLine(std::string_view line);
std::string Base64Encode(std::string_view bytes, bool line_breaks);

}  // namespace j8
