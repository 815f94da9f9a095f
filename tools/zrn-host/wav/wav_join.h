// Joining captures or the parts of a split recording, in the order given,
// into one sound file with libsndfile: a plain WAV while it fits, RF64 past
// that, or Wave64 or FLAC. The frames written are the parts' frames, value
// for value, and are read back and compared with the parts before the file
// takes its name. Nothing here prints: a refusal or a failure comes back as a
// reason in the result, for the command line to say.
#pragma once

#include <signal.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/zrn-host/wav/wav_check.h"

enum JoinFormat {
  JOIN_AUTO,  // by the output's extension: .wav, .rf64, .w64, .flac (any case)
  JOIN_WAV,   // a plain WAV while the samples fit its 32-bit sizes, else RF64
  JOIN_RF64,  // RF64 whatever the size
  JOIN_W64,   // Wave64
  JOIN_FLAC,  // FLAC, lossless; integer samples of up to 24 bits
};

// The name of a format as the command line and the reasons give it: "wav",
// "rf64", "w64", "flac", or "auto".
const char* join_format_name(JoinFormat f);
// The format named `name` (one of join_format_name's, any case). False when
// it names none.
bool join_format_from_name(const std::string& name, JoinFormat* out);
// The format the extension of the file name `out` names (.wav, .rf64, .w64,
// .flac, any case: .WAV is wav); JOIN_AUTO for any other name or none.
JoinFormat join_format_of_name(const std::string& out);
// Why the output name `out` and the format `asked` cannot go together, in
// one line; "" when they can. JOIN_AUTO needs a name with one of the four
// extensions; a format asked for takes any other name, and one of the four
// only when it is that format's, or .wav for RF64 (the 64-bit WAV a .wav
// becomes past 4 GiB anyway).
std::string join_name_problem(const std::string& out, JoinFormat asked);

struct JoinRequest {
  std::vector<std::string> parts;  // in the order their frames are joined
  std::string out;                 // the joined file's name
  JoinFormat format = JOIN_AUTO;
  bool force = false;  // an existing output is replaced (never a part, never a folder)
  // With force, what the caller saw at the output's name when it checked it
  // (nothing, or a file): the join replaces only that, never a file that
  // took the name since. Not given: what the join's own check sees.
  bool expected_given = false;
  FileIdentity expected{};
  // The most sample bytes a plain WAV is written with; past it a .wav
  // becomes RF64. What the 32-bit sizes hold unless a test lowers it.
  uint64_t wav_limit_bytes = WAV_MAX_DATA_BYTES;
  // When the take began, in milliseconds since 1970-01-01 00:00 UTC, for the
  // bext chunk of a WAV or RF64 output; -1 when the caller does not know,
  // and then the first part's own bext chunk is carried, where it has one.
  int64_t start_utc_ms = -1;
  // Set by a signal handler: the join stops at its next block, its
  // temporary file removed. Null when nothing stops it.
  const volatile sig_atomic_t* stop = nullptr;
  // Called after each block written and each block verified, from the
  // joining thread; `done` counts up to twice the frames (written, then
  // read back). Null for none.
  void (*progress)(void* context, uint64_t done, uint64_t total) = nullptr;
  void* progress_context = nullptr;
  // The threads a FLAC output is encoded on; 0 for one a core the join may run on.
  int flac_threads = 0;
};

enum JoinStatus {
  JOIN_OK,       // the output holds the parts' frames, verified, under its name
  JOIN_REFUSED,  // the request or a part cannot be joined; nothing was written
  JOIN_FAILED,   // a step failed (a read, a write, the disk, the rename); nothing is left
  JOIN_STOPPED,  // `stop` was set; nothing is left
};

struct JoinResult {
  JoinStatus status = JOIN_REFUSED;
  // Why, when not JOIN_OK: one line that names the file it is about and
  // carries no program name; "" on success.
  std::string reason;
  int part = -1;  // the index of the part `reason` is about, -1 when none
  // The container written, or the one that was to be: JOIN_WAV, JOIN_RF64,
  // JOIN_W64 or JOIN_FLAC (JOIN_AUTO until the parts are read).
  JoinFormat format = JOIN_AUTO;
  int sample_rate = 0;
  int channels = 0;
  int bits = 0;                       // of each sample: 8, 16, 24 or 32
  uint64_t frames = 0;                // all the parts' frames: what the output holds
  std::vector<uint64_t> part_frames;  // each part's, as far as they were read
  // The temporary name the output was written under; removed again unless
  // it was renamed to the output. "" when none was made.
  std::string temp_path;
  // Refused for want of space: the bytes the output needs at least (its
  // samples) and those free in its folder. Both 0 otherwise.
  uint64_t space_needed = 0;
  uint64_t space_free = 0;
};

// Control side; blocks for as long as the copy and the read-back take. Each
// part is held under the lock a recording holds, shared (a part being
// recorded is refused), while it is checked, while it is copied and while it
// is compared, one part at a time, so that any number of parts joins within
// the process's open-file limit; each time it is judged again by what is
// held, and a part that is another file, or another length or format, than
// when it was first checked is refused. The output is written
// in its own folder under a new name ".NAME.join-PID-XXXXXX.tmp" (this user's
// alone while it is written), synced, read back and compared frame by frame
// with the parts, then given the permissions a new file gets (0644 less the
// umask) and renamed to `out`; without `force` the rename never replaces a
// file that appeared meanwhile. False, with the status and reason in
// `*result`, when any of that is refused or fails: no output is made and the
// temporary file is removed. Refused: no parts; an output name whose format
// cannot be told; an output that exists (without `force`), is a folder or
// other non-regular file, or is one of the parts; a part that cannot be read
// as sound, is being recorded, disagrees with its header (a RIFF WAV by its
// chunks, an RF64 or Wave64 file by libsndfile's reading), holds samples
// other than integer PCM, or differs from the first part in rate, channels
// or sample size; samples the format cannot hold. A part with no frames
// adds none. Failed, before anything is written: a WAV, RF64 or Wave64
// output whose samples alone need more than its folder has free. A WAV or
// RF64 output carries a bext chunk with the take's start (`start_utc_ms`,
// else the first part's), and none when neither says it.
bool join_parts(const JoinRequest& request, JoinResult* result);

// Whether this build joins: false where it has no libsndfile (there
// join_parts refuses every request, saying so).
bool join_available(void);
