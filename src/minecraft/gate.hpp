// The client of the operator's session service: entry permits and their
// revocation.
//
// The signed requests come later; until then a revocation has nothing to
// revoke and succeeds at once.
#pragma once
#include <string>

#include "core/result.hpp"

namespace brevanto::minecraft::gate {

// Revokes the entry permit of `nick` on this machine (`hwid`).
Status revoke_entry_permit(const std::string& nick, const std::string& hwid);

}  // namespace brevanto::minecraft::gate
