// The loopback side of the usage records: the test private half of the
// telemetry key that the test deployment builds into the program, a reader
// that opens an envelope the way the operator does, and a receiver on the
// loopback operator's telemetry endpoint. Test keys, not secrets.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "support/operator.hpp"

namespace brevanto::test {

// PKCS#8 PEM of the RSA-2048 key whose public half is BREVANTO_TELEMETRY_KEY.
extern const std::string_view kTelemetryPrivateKeyPem;

// Checks an envelope's form (members, their order, hex lengths, schema) and
// decrypts its payload; the reason when anything is off.
Result<std::string> open_envelope(std::string_view body);

// Answers on "https://<api host>/api/telemetry" and gives every payload it
// could open (or the reason it could not, prefixed "!"). Declare it after
// the operator it answers on.
class TelemetryReceiver {
 public:
  explicit TelemetryReceiver(Operator& op);

  void set_status(int status);  // 200 at first
  std::vector<std::string> payloads() const;
  std::size_t posts() const;
  // Waits until `n` posts have arrived; false on time-out.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int status_ = 200;
  std::vector<std::string> bodies_;
};

}  // namespace brevanto::test
