#pragma once
// The preview page of an indexed e-mail, built from the stored fields of the
// combined database: the stored (sanitised) HTML body after a header block
// of subject, date, sender, recipients and attachment names. Every stored
// value is HTML-escaped where it goes into a page; the page is shown with
// scripts off (the preview pane's browser rules).
//
// Thread: the user-interface thread or the HTTP server; every read holds the
// engine's access lock.
#include <cstdint>
#include <functional>
#include <string>

#include "index/pim_databases_format.h"  // HtmlEscapeText

namespace j8 {

// The header block as CR LF lines ("Subject: ...", "Sent: ...", "From: ...",
// "To: ...", then "Cc" and "Attachments" when not empty) or as HTML.
std::string EmailHeaderBlock(int32_t item_num, bool as_html);
// Inserts `text` after the first BODY tag, else after the last HTML tag;
// false (html unchanged) when there is neither.
bool InsertAfterBodyTag(const std::string& text, std::string& html);
// The stored body with the HTML header block (printing, the server pages).
std::string GetEmailPreviewHtml(int32_t item_num);
// Writes "emailbody.html" (the stored body) and "email.html" (the template
// "email_pane.html" filled) into the data folder and answers the page.
// Raises when the template cannot be read; "" when the body could not be
// written.
std::string WriteEmailPreviewPage(int32_t item_num);

// Where the template lies (the program folder by default) and how a stored
// field is shown in the Email tab's column (the main window installs its
// column kinds; by default the date field is shown as date and time).
void SetEmailPaneTemplatePath(std::string path);
void SetEmailColumnFormatter(std::function<std::string(int field, const std::string& stored)> formatter);

}  // namespace j8
