#pragma once
// The file of an attachment item, for the preview pane, the HTTP server's
// contents page and copying results as files: the item's client gives the
// attachment (Eudora keeps its attachments as files of its own; the other
// clients' connectors write a temporary copy), and a member of a zip
// attachment is then taken out of the zip.
//
// Thread: the caller's (the user-interface thread or the HTTP server); the
// client's extractor runs there synchronously.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace j8 {

class TAttachmentExtractor;

// A connector's way to the file of one of its attachment items: the path of
// a temporary file written (complemented when `invert`), "" when it cannot.
using TAttachmentFileSource = std::function<std::string(int32_t item_num, bool invert)>;
// Installed by the connectors for their client ("OE", "Mozilla", "Outlook",
// "Lotus"); an empty source removes it.
void SetAttachmentFileSource(const std::string& client, TAttachmentFileSource source);
// A source that runs the extractor the factory makes to its end.
TAttachmentFileSource ExtractorFileSource(
    std::function<std::unique_ptr<TAttachmentExtractor>(int32_t item_num, bool invert)> factory);

// The attachment's file ("" when it cannot be had); `is_temporary` tells
// whether the caller must delete it.
std::string GetAttachmentFile(int32_t item_num, bool invert, bool& is_temporary);

}  // namespace j8
