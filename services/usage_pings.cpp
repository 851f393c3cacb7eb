/*
 * Turns search activity into confirmed pings. RecordSearchDay advances a stored counter and, when
 * it passes 4, builds a query, queues it as the name of a registry value and calls SendPings. That
 * starts PingsThread, which sends the queued queries one by one and deletes those answered with
 * 301; the others wait for a later pass. g_lock and g_new_pings tie the two threads together,
 * while the cached time and counter belong to the main thread and take no lock. A started thread
 * must be joined through StopPings or WaitForPings before exit, since destroying a joinable
 * std::thread terminates the program.
 */
#include "services/usage_pings.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/str_utils.h"
#include "platform/net/http.h"
#include "platform/registry/registry.h"
#include "services/helpers.h"
#include "services/identity.h"
#include "services/log_upload.h"
#include "services/settings_admin_ini.h"

namespace j8 {
namespace {

std::mutex g_lock;  // the tracker's lock
std::atomic<bool> g_new_pings{false};
double g_next_increment = 0;  // 0: not read yet
int64_t g_counter = -1;       // -1: not read yet
std::thread g_thread;
// Tells a working thread from a finished one, which stays joinable until it is joined.
std::atomic<bool> g_thread_running{false};
std::atomic<bool> g_stop{false};
std::string g_trust_file;

std::string TrackerKey() {
  return "Software\\" + RegKeyName + " (CAUT)";
}
std::string QueueKey() {
  return TrackerKey() + "\\Queue";
}

std::string Setting(const char* key, const char* def) {
  return AppSettings ? AppSettings->ReadString("General", key, def) : def;
}

bool Active() {
  return IsMelvoEdition && IsUploadUsageOn();
}

std::string Hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) out += d[p[i] >> 4], out += d[p[i] & 15];
  return out;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  return Hex(digest, len);
}

// Reads the salt as pairs of hexadecimal digits: "0aff" gives the bytes 0x0a and 0xff. An odd last
// digit is ignored, and a pair that sscanf cannot read makes the whole salt empty.
std::string SaltBytes() {
  const std::string hex = Setting("PingSalt", kDefaultPingSalt);
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned v = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return {};
    bytes.push_back(static_cast<char>(v));
  }
  return bytes;
}

// Delivers one ping to `prefix` + "?" + query; true only for the server's 301.
bool SendPing(const std::string& prefix, const std::string& query) {
  plat::net::HttpOptions options;
  options.max_body = 64 * 1024;
  options.cancel = &g_stop;
  {
    // Copied under the lock, which is released before the request so that QueuePing does not wait
    // for the network.
    std::lock_guard lock(g_lock);
    options.ca_file = g_trust_file;
  }
  const std::string url = prefix + "?" + query;
  std::string body;
  const auto result = plat::net::HttpGet(url, options, body);
  return result.sent && result.status == 301;
}

void PingsThread(const std::string& prefix) {
  std::vector<std::string> queue;
  for (bool again = true; again;) {
    again = false;
    {
      std::lock_guard lock(g_lock);
      try {
        auto key = plat::RegKey::Open(plat::Hive::CurrentUser, QueueKey(), plat::RegAccess::Query);
        queue = key ? key->ValueNames() : std::vector<std::string>{};
      } catch (...) {
        // Counts as an empty queue; an exception leaving the thread function would end the
        // program.
        queue.clear();
      }
      // Cleared under the same lock as the read: a ping queued before is in the list, one queued
      // after raises the flag again.
      g_new_pings = false;
    }
    for (const auto& query : queue) {
      if (g_stop) break;
      if (SendPing(prefix, query)) {
        std::lock_guard lock(g_lock);
        try {
          if (auto key = plat::RegKey::Open(plat::Hive::CurrentUser, QueueKey(), plat::RegAccess::Write))
            key->DeleteValue(query);
        } catch (...) {
        }
      }
      // A ping was queued meanwhile: read the queue afresh, which also retries those not yet
      // confirmed.
      if (g_new_pings) {
        again = true;
        break;
      }
    }
  }
  g_thread_running = false;
}

}  // namespace

TMachineFacts ReadMachineFacts() {
  TMachineFacts f;
  // The first network adapter (by interface index) that has a hardware address.
  std::vector<std::pair<unsigned, uint64_t>> adapters;
  if (struct if_nameindex* names = if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) {
      if (std::strcmp(n->if_name, "lo") == 0) continue;
      std::ifstream in(std::string("/sys/class/net/") + n->if_name + "/address");
      std::string text;
      unsigned b[6];
      if (std::getline(in, text) &&
          std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) == 6) {
        uint64_t mac = 0;
        for (unsigned v : b) mac = (mac << 8) | (v & 0xff);
        if (mac != 0) adapters.emplace_back(n->if_index, mac);
      }
    }
    if_freenameindex(names);
  }
  if (!adapters.empty()) {
    f.has_mac = true;
    // Pairs compare by interface index first, so the order of the list does not matter.
    f.mac = std::min_element(adapters.begin(), adapters.end())->second;
  }
  struct statvfs vfs {};
  if (statvfs("/", &vfs) == 0) {
    f.has_volume_serial = true;
    f.volume_serial = static_cast<uint32_t>(vfs.f_fsid);
  }
  f.now = SafeNow();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  f.performance_counter = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  if (const passwd* pw = getpwuid(getuid())) {
    f.has_user = true;
    f.user_name = pw->pw_name;
  }
  return f;
}

// XORs each known fact into two 32-bit halves and skips the missing ones. The swaps decide which
// half a fact lands in, and their even number puts hi and lo back in place for printing. Changing
// their order changes the identifier for the same facts.
std::string MixUniqueID(const TMachineFacts& f) {
  uint32_t lo = 0, hi = 0;
  auto swap = [&] { std::swap(lo, hi); };
  if (f.has_mac) {
    lo ^= static_cast<uint32_t>(f.mac);
    hi ^= static_cast<uint32_t>((f.mac >> 32) & 0xffff);
  }
  swap();
  if (f.has_volume_serial) lo ^= f.volume_serial;
  swap();
  // Seconds since 1899-12-30 as a signed 32-bit value (two's complement wrap).
  const int64_t seconds = static_cast<int64_t>(std::floor(f.now * 86400.0));
  // Day 45000.0 gives 3888000000 seconds, above 2^31, so the value turns negative and its sign
  // extension inverts all of hi.
  const int32_t s32 = static_cast<int32_t>(static_cast<uint32_t>(seconds));
  lo ^= static_cast<uint32_t>(s32);
  hi ^= s32 < 0 ? 0xffffffffu : 0u;
  swap();
  lo ^= static_cast<uint32_t>(f.performance_counter);
  hi ^= static_cast<uint32_t>(f.performance_counter >> 32);
  swap();
  if (f.has_user) lo ^= StrCrc32(f.user_name);
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", hi, lo);
  return text;
}

// Keeps a stored non-empty string as it is, without checking its form. When the registry fails,
// the identifier is mixed but not kept, so the next call may return another one: the time and the
// monotonic counter are part of the mix.
std::string GetUniqueID() {
  try {
    if (auto key = plat::RegKey::Open(plat::Hive::CurrentUser, TrackerKey(), plat::RegAccess::Query))
      if (auto v = key->Read("UniqueID"); v && v->type == plat::RegType::Sz && !v->data.empty()) return v->data;
    const std::string id = MixUniqueID(ReadMachineFacts());
    if (auto key = plat::RegKey::Open(plat::Hive::CurrentUser, TrackerKey(), plat::RegAccess::Write, true))
      key->Write("UniqueID", plat::RegValue::String(id));
    return id;
  } catch (...) {
    return MixUniqueID(ReadMachineFacts());
  }
}

std::string MakePingQuery() {
  const std::string id = GetUniqueID();
  TDateTimeParts p;
  DecodeDateTime(SafeNow(), p);
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", p.year, p.month, p.day);
  // Signs the salt's raw bytes, not its hexadecimal text, followed by the identifier and a date
  // such as 20051224.
  const std::string signature = Md5Hex(SaltBytes() + id + date);
  return "id=" + id + "&d=" + date + "&s=" + signature + "&v=" + GetVersionString();
}

// The value's name carries the whole ping and its data is unused, so queuing an identical query
// twice leaves one entry. Consent is not checked here; SendPings does that.
void QueuePing(const std::string& query) {
  std::lock_guard lock(g_lock);
  try {
    if (auto key = plat::RegKey::Open(plat::Hive::CurrentUser, QueueKey(), plat::RegAccess::Write, true))
      key->Write(query, plat::RegValue::Dword(0));
  } catch (...) {
  }
  g_new_pings = true;
}

void RecordSearchDay() {
  if (!IsMelvoEdition) return;
  const TDateTime now = SafeNow();
  if (g_next_increment > now || !Active()) return;  // counted already today: no registry work per key
  try {
    auto key = plat::RegKey::Open(plat::Hive::CurrentUser, TrackerKey(), plat::RegAccess::Write, true);
    if (!key) return;
    if (g_next_increment == 0) {
      if (auto v = key->Read("NextIncrementTime"); v && v->type == plat::RegType::Binary && v->data.size() == 8)
        std::memcpy(&g_next_increment, v->data.data(), 8);
    }
    // Checked again with the stored time, so that a restart within the 24 hours does not count
    // twice.
    if (g_next_increment > now) return;
    if (g_counter < 0) {
      if (auto v = key->Read("UsageCounter"); v && v->AsDword()) g_counter = static_cast<int32_t>(*v->AsDword());
    }
    // Date-times are in days, so this is 24 hours from now, not the next midnight. It is cached
    // before the writes: if one throws, the day is not tried again on the next key.
    g_next_increment = now + 1.0;
    key->Write("NextIncrementTime", plat::RegValue::Binary(std::string_view(
                                        reinterpret_cast<const char*>(&g_next_increment), 8)));
    g_counter += 1;
    // With no stored counter the count starts at -1, so the first ping comes on the sixth counted
    // day (5, back to 0) and later ones after every five.
    const bool ping = g_counter > 4;
    if (ping) g_counter -= 5;
    key->Write("UsageCounter", plat::RegValue::Dword(static_cast<uint32_t>(g_counter)));
    if (ping) {
      QueuePing(MakePingQuery());
      SendPings();
    }
  } catch (...) {
    // Registry failures cost a count, never an error.
  }
}

void SendPings() {
  if (!Active() || g_thread_running) return;
  // The earlier thread has finished its work by now; assigning over a joinable std::thread would
  // terminate the program.
  if (g_thread.joinable()) g_thread.join();
  g_thread_running = true;
  // The settings belong to the main thread: the address is read here.
  g_thread = std::thread(PingsThread, Setting("PingServer", kDefaultPingServer) + "/search/mds/*" +
                                          Setting("PingImage", kDefaultPingImage));
}

void WaitForPings() {
  if (g_thread.joinable()) g_thread.join();
}

void StopPings() {
  // PingsThread checks this between pings, and options.cancel passes it to the request under way.
  // It is lowered after the join so that later pings can be sent.
  g_stop = true;
  WaitForPings();
  g_stop = false;
}

void ResetUsagePingsForTesting() {
  WaitForPings();
  g_next_increment = 0;
  g_counter = -1;
  g_new_pings = false;
}

void SetPingTrustFileForTesting(const std::string& ca_file) {
  std::lock_guard lock(g_lock);
  g_trust_file = ca_file;
}

}  // namespace j8
