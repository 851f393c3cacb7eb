/*
 * Runs each HTTP or HTTPS request on its own libcurl easy handle and turns the outcome into an
 * HttpResult. HttpRequest checks the network switch and the URL, sets up the handle and then
 * blocks in curl_easy_perform. Meanwhile libcurl calls OnData and OnProgress, which reach the
 * options, the callback and the result through one Transfer and record there why they stopped.
 * Those flags later decide the error text. HttpGet takes the same path with a callback that fills
 * a string.
 */
#include "platform/net/http.h"

#include <curl/curl.h>

#include "platform/sys/ascii.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace j8::plat::net {
namespace {

std::atomic<bool> g_no_network{false};

// Concurrent first requests wait here until a single initialisation has finished.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Borrowed pointers only: they stay valid because the transfer runs entirely within the
// HttpRequest call that owns or was lent the objects.
struct Transfer {
  const HttpOptions* options;
  const std::function<bool(std::string_view)>* on_body;
  HttpResult* result;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // The whole block is tested before any of it is handed on. With max_body 1000 and 900 bytes
  // delivered, a block of 200 is dropped entirely and bytes stays 900; a block of 100 still fits.
  if (t.result->bytes + n > t.options->max_body) {
    t.result->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  // A chunk of 0 would never advance the loop below. With chunk 1024, a block of 2500 bytes goes
  // out as 1024, 1024 and 452.
  const size_t chunk = std::max<size_t>(1, t.options->chunk);
  for (size_t at = 0; at < n; at += chunk) {
    const size_t piece = std::min(chunk, n - at);
    if (*t.on_body && !(*t.on_body)(std::string_view(data + at, piece))) {
      t.result->cancelled = true;
      return 0;
    }
    t.result->bytes += piece;
  }
  return n;
}

// libcurl also calls this while no data flows, so a cancel works during connecting or a silent
// wait, when OnData is not reached.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.options->cancel && t.options->cancel->load()) {
    t.result->cancelled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

}  // namespace

void SetNoNetwork(bool on) {
  g_no_network = on;
}

bool NoNetwork() {
  return g_no_network;
}

bool IsAllowedUrl(std::string_view url) {
  auto starts = [&](std::string_view p) { return url.size() >= p.size() && SameTextAscii(url.substr(0, p.size()), p); };
  if (!starts("http://") && !starts("https://")) return false;
  // No control characters or blanks: they would change what is requested.
  return std::none_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

HttpResult HttpRequest(std::string_view method, const std::string& url, std::string_view body,
                       const HttpOptions& options, const std::function<bool(std::string_view)>& on_body) {
  HttpResult result;
  if (NoNetwork()) {
    result.blocked = true;
    result.error = "no network (switched off)";
    return result;
  }
  if (!IsAllowedUrl(url)) {
    result.blocked = true;
    result.error = "refused address";
    return result;
  }
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "libcurl could not start a request";
    return result;
  }
  Transfer transfer{&options, &on_body, &result};
  // An empty value removes the Expect header that libcurl may add to a POST, and with it the wait
  // for a 100 answer. The list is not copied by libcurl and must live until the transfer is over.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  for (const auto& h : options.headers) headers = curl_slist_append(headers, h.c_str());

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request begun over https is never led on to plain http by a redirect.
  const bool secure = url.size() >= 8 && SameTextAscii(std::string_view(url).substr(0, 8), "https://");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(std::max(0, options.max_redirects)));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The option takes whole seconds, and 0 would turn the stall check off: 30000 ms gives 30, while
  // 500 ms divides to 0 and is raised to 1.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, options.stall_timeout_ms / 1000));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<size_t>(options.chunk, 1024, 512 * 1024)));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  if (options.cancel) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this OnProgress would not run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  // Lets libcurl reject a declared length that is too large before the body arrives; OnData covers
  // bodies of undeclared length. The guard keeps the value within the signed curl_off_t.
  if (options.max_body < (1ull << 62))
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body));
  const std::string verb(method);
  if (verb == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must outlive the transfer. The explicit size lets
    // NUL bytes through.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  result.sent = status != 0;
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  // The strings libcurl returns here belong to the handle, so they are copied into the result
  // before curl_easy_cleanup.
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    result.location = location;
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) result.final_url = effective;
  char* content_type = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    result.content_type = content_type;
  if (code != CURLE_OK) {
    // When libcurl rejects the declared length itself, OnData has not set this flag.
    if (code == CURLE_FILESIZE_EXCEEDED) result.too_large = true;
    if (result.too_large)
      result.error = "answer larger than " + std::to_string(options.max_body) + " bytes";
    else if (result.cancelled)
      result.error = "cancelled";
    else
      result.error = error_text[0] ? error_text : curl_easy_strerror(code);
    result.sys_error = static_cast<int>(os_errno);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

// After a failure, out keeps the pieces that arrived before it, so callers need Ok() to know the
// body is complete.
HttpResult HttpGet(const std::string& url, const HttpOptions& options, std::string& out) {
  out.clear();
  return HttpRequest("GET", url, {}, options, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

}  // namespace j8::plat::net
