#pragma once
// Texts of the calendar, task, note and journal items and of contacts: the
// duration and work texts, the identity numbers the connectors store, and the
// HTML previews of journal, task and note items. Stored values are
// HTML-escaped in the previews, so a subject or note from someone else's
// invitation cannot bring its own markup or script into the preview.
// Pure; any thread.
#include <functional>
#include <string>

namespace j8 {

// The journal's duration text of whole minutes: "45 minutes", "1 hour",
// "0.5 days", "1 day", "1 week", "2 weeks", "3 days", "1 hours" (for 90: the
// whole units). Throws EConvertError for text that is not a whole number.
std::string FormatDuration(const std::string& minutes);
// The task's work text on a day of 8 hours and a week of 5 days: "1 week",
// "2.5 days", "1.25 hours", "100 minutes". Throws EConvertError likewise.
std::string FormatWorkDuration(const std::string& minutes);

// The exclusive or of the CRC-32 values of P1, P2, P3 + P4, P5 .. P9 as 8
// upper-case hex digits ("00000000" for nine empty texts).
std::string MakeAppointmentUID(const std::string& p1, const std::string& p2, const std::string& p3,
                               const std::string& p4, const std::string& p5, const std::string& p6,
                               const std::string& p7, const std::string& p8, const std::string& p9);
std::string MakeTaskUID(const std::string& p1, const std::string& p2, const std::string& p3,
                        const std::string& p4, const std::string& p5, const std::string& p6,
                        const std::string& p7, const std::string& p8, const std::string& p9);
std::string MakeNoteUID(const std::string& p1, const std::string& p2, const std::string& p3,
                        const std::string& p4, const std::string& p5, const std::string& p6,
                        const std::string& p7, const std::string& p8, const std::string& p9);
std::string MakeJournalUID(const std::string& p1, const std::string& p2, const std::string& p3,
                           const std::string& p4, const std::string& p5, const std::string& p6,
                           const std::string& p7, const std::string& p8, const std::string& p9);

// A contact's identity: the exclusive or of the CRC-32 values of A, B,
// C + D, E and F, and of N. 0 is logged ("ERROR: UID = 0" to the contact scan
// log) and becomes 1.
int MakeContactUID(const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d, const std::string& e, const std::string& f, int n);

// Escapes "&", "<", ">", '"' and "'" for HTML text and attribute values.
std::string HtmlEscapeText(const std::string& text);

// The preview pages of journal (9), task (10) and note (8) items, built from
// the item's stored field texts (`field(n)`); any other id gives "".
// "<HTML><BODY><CODE>" + labelled values separated by "<br>" +
// "</CODE></BODY></HTML>".
std::string BuildPimPreviewHtml(int db_id, const std::function<std::string(int field)>& field);

// The page a preview shows while the database is not loaded.
inline constexpr const char* kEmptyPreviewHtml = "<html><body></body></html>";

}  // namespace j8
