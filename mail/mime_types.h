#pragma once
// The MIME types of file extensions and the extensions of MIME types, from a
// fixed table of the common types (the same on every machine, so readers
// give the same parts everywhere). Pure; any thread.
#include <string>

namespace j8 {

// The type of a file name's extension (any case); "application/octet-stream"
// when the table does not know it.
std::string MimeTypeOfFileName(const std::string& file_name);
// The extension with its dot (".pdf") of a lower-case type; "" when unknown.
std::string ExtensionOfMimeType(const std::string& type);

}  // namespace j8
