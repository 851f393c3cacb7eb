#pragma once
// The fixture backend of the Notes layer: Notes databases kept as small
// text files in one folder, which stands for the Notes data folder. Tests
// use it, and so can a person who wants to see the Lotus side work: the
// program installs it when [General] "NotesFixtureFolder" names a folder.
//
// A database is a file whose name ends ".nsf" (any case) below the folder;
// its path is the file's path relative to the folder ("mail\jdoe.nsf" and
// "mail/jdoe.nsf" name the same file). A database on a server ("srv!x.nsf")
// cannot be reached. The data-modification time of a database is the
// file's last-write time. The file is UTF-8 text, one entry per line,
// "name = value" (blanks around the "=" are dropped); empty lines and lines
// starting with "#" are skipped:
//
//   view = ($Inbox)                      a view of the database, in order
//   note = 123                           starts a note (its note id, decimal)
//   unid = 8F3A0000000000000000000000000001
//   in = ($Inbox)                        a view that lists the note
//   summary = $106=2048                  the note's summary in its views
//   item Subject = text: Weekly report
//   item SendTo = textlist: ann@example.com|bob@example.com
//   item Body = richtext: First line\nSecond line
//   item DeliveredDate = time: 2026-11-30 09:15:00
//   item EndDateTime = timerange: 2026-11-30 09:00:00|2026-11-30 10:00:00
//   item $AlarmOffset = number: -15
//   item Numbers = numberrange: 1|2|3
//   attachment report.txt = The text of the attached file\n
//
// In values "\n" is a line break (CR LF in summaries and rich text), "\t" a
// tab and "\\" a backslash. A number or time that cannot be read keeps its
// text as a text item. A note without a unid gets one made from its note
// id. Files over 64 MiB are refused. Changes made by the item actions
// rewrite the file (comments are not kept) by an atomic replace.
//
// The client requests of ShowInClient are appended to "client-requests.log"
// in the folder, one per line; EnvironmentString reads "notes.ini" there
// ("MailFile=mail\jdoe.nsf", "NAMES=names.nsf").
#include <memory>
#include <string>

#include "lotus/notes_api.h"

namespace j8 {

std::unique_ptr<INotesBackend> MakeNotesFixtureBackend(const std::string& folder);

}  // namespace j8
