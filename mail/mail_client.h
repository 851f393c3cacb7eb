#pragma once
// The commands on an indexed e-mail that go through a mail client: reply,
// reply to all, forward, new message and send files. On this system they go
// to the desktop's mail client: the item's own client where a connector
// installs its actions (Outlook, Lotus), else a compose window of the default
// client opened through xdg-email, or through Thunderbird's own compose
// argument when Thunderbird is the client. Every program is started with an
// argument vector; nothing from a message reaches a shell.
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

// One compose window to open.
struct TComposeRequest {
  std::vector<std::string> To, Cc;
  std::string Subject, Body;
  bool BodyIsHtml = false;
  std::vector<std::string> Attachments;  // full paths
};

// The layer that opens compose windows (tests install a recording one).
class IMailCompose {
 public:
  virtual ~IMailCompose() = default;
  // True when the client's compose window was started.
  virtual bool Compose(const std::string& client, const TComposeRequest& request) = 0;
  // The client's compose program; "" when it has none.
  virtual std::string ComposeProgram(const std::string& client) = 0;
};
// nullptr restores the desktop's layer.
void SetMailCompose(IMailCompose* compose);
IMailCompose& GetMailCompose();

// The argument vectors of the two ways of composing (without the program).
std::vector<std::string> XdgEmailArgs(const TComposeRequest& request);
// Thunderbird's "-compose" value; the body goes in through `body_file`.
std::string ThunderbirdComposeArg(const TComposeRequest& request, const std::string& body_file);

// The default value of "\SOFTWARE\Clients\Mail" (current user, then the
// machine), else the desktop's mailto handler ("Mozilla" for Thunderbird,
// else the handler's name); "" when none.
std::string GetDefaultMailClient();
// A non-empty text (the compose program) when the client can compose; an
// empty client means the default one.
std::string GetMailClientDll(const std::string& client);
// "Mozilla", "Netscape" or "Netscape6", the first that can compose; "".
std::string GetMozillaFamilyClient();

// Action 1 reply, 2 reply to all, 3 forward.
void ReplyOrForwardEmail(int32_t item_num, int action);
void ReplyToEmail(int32_t item_num, bool all, const std::string& client);
void ForwardEmail(int32_t item_num, const std::string& client);
bool SendNewMessage(const std::string& body, const std::string& subject, const std::vector<std::string>* to,
                    const std::string& client, const std::vector<std::string>* cc, bool body_is_html = false);
bool SendFilesViaMapi(const std::vector<std::string>& files, const std::string& subject,
                      const std::vector<std::string>* to, const std::string& client,
                      const std::vector<std::string>* cc);
bool SendHtmlBodyAsFile(const std::string& body, const std::string& subject, const std::vector<std::string>* to,
                        const std::string& client, const std::vector<std::string>* cc);
// A file of the message for copying rows as files; "" when the client has
// no writer.
std::string SaveEmailItemToFile(int tab_index, int32_t item_num);

// What the connectors install: the reply/forward of their own client
// (action as above) and the writer of a message file (item, file name).
using TClientMailAction = std::function<void(int32_t item_num, int action)>;
using TEmailFileWriter = std::function<std::string(int32_t item_num, const std::string& file_name)>;
void SetClientMailAction(const std::string& client, TClientMailAction action);
void SetEmailFileWriter(const std::string& client, TEmailFileWriter writer);
// Whether the default client is always used ([General] "UseDefaultClient");
// the main window installs the conduit's answer, false until then.
void SetUseDefaultClientProbe(std::function<bool()> probe);

}  // namespace j8
