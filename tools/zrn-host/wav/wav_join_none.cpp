// Joining in a build without libsndfile: every join is refused.
#include "tools/zrn-host/wav/wav_join.h"

bool join_available(void) { return false; }

bool join_parts(const JoinRequest&, JoinResult* result) {
  *result = JoinResult{};
  result->status = JOIN_REFUSED;
  result->reason =
      "this build of zrn-host joins no files (built without libsndfile; the native "
      "build joins them)";
  return false;
}
