#pragma once
// Usage pings of the Melvo edition: the days on which the user searched are
// counted (at most one per 24 hours, timed from the previous count), and
// every fifth counted day one ping is queued: a single HTTPS GET to the
// edition firm's redirect server carrying the installation identifier, the
// date, a signature and the version. Pings wait in the registry until the
// server answers with the redirect (status 301) that confirms them.
//
// Nothing here does anything outside the Melvo edition, and nothing is
// counted, queued or sent while the user has not allowed usage reports
// (IsUploadUsageOn).
//
// The tracker key: HKCU "Software\" + RegKeyName + " (CAUT)" with "UniqueID",
// "NextIncrementTime" (8-byte binary date-time), "UsageCounter" and the
// sub-key "Queue" (one value per pending ping, named by its query).
//
// Threads: RecordSearchDay, QueuePing and SendPings on the main thread; one
// pings thread at a time. The queue is touched only under the tracker's lock.
#include <cstdint>
#include <string>

#include "base/date_utils.h"

namespace j8 {

// The default redirect server, image address and salt (each a setting:
// [General] PingServer, PingImage, PingSalt as 32 hexadecimal digits).
inline constexpr const char* kDefaultPingServer = "https://r.melvo.example";
inline constexpr const char* kDefaultPingImage = "https://i.melvo.example/i/sh/bl.gif";
inline constexpr const char* kDefaultPingSalt = "6d3f0a91c2b84e57a1d9e03c5b7f2468";

// The facts the installation identifier is mixed from (GetUniqueID reads them
// from the machine; tests give their own).
struct TMachineFacts {
  bool has_mac = false;
  uint64_t mac = 0;  // 48 bits, first pair highest
  bool has_volume_serial = false;
  uint32_t volume_serial = 0;
  TDateTime now = 0;
  uint64_t performance_counter = 0;
  bool has_user = false;
  std::string user_name;
};
TMachineFacts ReadMachineFacts();
// The 16 lower-case hexadecimal digits mixed from `facts`.
std::string MixUniqueID(const TMachineFacts& facts);

// The stored "UniqueID", or a new one (stored) when there is none.
std::string GetUniqueID();
// "id=%s&d=%s&s=%s&v=%s": identifier, date "yyyymmdd", MD5 of salt + id +
// date in 32 lower-case hexadecimal digits, version.
std::string MakePingQuery();
void QueuePing(const std::string& query);
void RecordSearchDay();
// Starts the pings thread unless one runs.
void SendPings();
// Waits for a running pings thread to end (tests).
void WaitForPings();
// Ends a running pings thread within about a second (shutdown); what it did
// not send stays queued.
void StopPings();

// Tests: forget the cached values; the trust file of the HTTPS layer.
void ResetUsagePingsForTesting();
void SetPingTrustFileForTesting(const std::string& ca_file);

}  // namespace j8
