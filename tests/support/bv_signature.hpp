// The session service's check of a signed request, from the request alone:
// the public key from X-BV-Key, the canonical text rebuilt from the method,
// the path and query, X-BV-Ts, X-BV-Nonce and the body's digest.
#pragma once
#include <string>

#include "core/result.hpp"
#include "support/operator.hpp"

namespace brevanto::test {

// The public key (X-BV-Key) when the signature verifies; why not otherwise.
Result<std::string> verify_bv_signature(const Seen& request);

}  // namespace brevanto::test
