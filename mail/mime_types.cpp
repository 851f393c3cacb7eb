/*
 * Looks up the MIME type for a file name and the extension for a MIME type, both by scanning one
 * constant table from the top. The first matching row wins in either direction, so the order of
 * the rows is part of the behaviour: .zip gives application/zip, while
 * application/x-zip-compressed still leads back to .zip.
 */
#include "mail/mime_types.h"

#include <string_view>

#include "base/str_utils.h"

namespace j8 {
namespace {

// Both columns must be in lower case and the extension needs its dot, because the lookups compare
// exactly.
struct TypeRow {
  std::string_view ext, type;
};

// The first row of a type gives its extension.
constexpr TypeRow kTypes[] = {
    {".txt", "text/plain"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".css", "text/css"},
    {".csv", "text/csv"},
    {".xml", "text/xml"},
    {".rtf", "application/rtf"},
    {".vcf", "text/x-vcard"},
    {".ics", "text/calendar"},
    {".eml", "message/rfc822"},
    {".pdf", "application/pdf"},
    {".doc", "application/msword"},
    {".dot", "application/msword"},
    {".xls", "application/vnd.ms-excel"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".odp", "application/vnd.oasis.opendocument.presentation"},
    {".zip", "application/zip"},
    {".zip", "application/x-zip-compressed"},
    {".gz", "application/gzip"},
    {".gz", "application/x-gzip"},
    {".tar", "application/x-tar"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/pjpeg"},
    {".gif", "image/gif"},
    {".png", "image/png"},
    {".bmp", "image/bmp"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".svg", "image/svg+xml"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/x-wav"},
    {".mpg", "video/mpeg"},
    {".mp4", "video/mp4"},
    {".avi", "video/x-msvideo"},
    {".exe", "application/x-msdownload"},
    {".js", "application/javascript"},
    {".json", "application/json"},
    {".p7s", "application/pkcs7-signature"},
    {".asc", "application/pgp-signature"},
};

}  // namespace

std::string MimeTypeOfFileName(const std::string& file_name) {
  // Only the last dot counts, and only after the last slash of either kind: "x.tar.gz" is looked
  // up as ".gz", while "a.b/readme" has no extension.
  const size_t dot = file_name.rfind('.');
  const size_t slash = file_name.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const std::string ext = LowerAscii(std::string_view(file_name).substr(dot));
    for (const TypeRow& row : kTypes)
      if (row.ext == ext) return std::string(row.type);
  }
  return "application/octet-stream";
}

// The type must come without parameters, or no row matches. "text/html" gives ".htm", whose row
// stands before ".html".
std::string ExtensionOfMimeType(const std::string& type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return std::string(row.ext);
  return {};
}

}  // namespace j8
