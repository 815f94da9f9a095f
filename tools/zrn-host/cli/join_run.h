// Running a join for the command line (`zrn-host join`, `record --join`):
// the engine (wav/wav_join.h) with a stop flag that Ctrl-C, SIGTERM and
// SIGHUP set, a progress line on a terminal, and its report.
#pragma once

#include <string>

#include "tools/zrn-host/wav/wav_join.h"

// The most sample bytes a joined .wav is written with before it becomes
// RF64: what the 32-bit sizes hold, unless the test-only variable
// ZRN_HOST_TEST_JOIN_LIMIT (bytes) lowers it, so that the suite can cross
// the switch without writing 4 GiB.
uint64_t join_wav_limit(void);

// Main thread. Runs `request` (its stop flag and progress set here) with the
// stop signals caught: a signal stops the join at its next block, nothing
// left of it. Without `quiet`, a terminal on standard error shows how far
// it is, redrawn in place and cleared at the end. The signal that stopped
// it in `*stop_signal` (0 for none). True when the file is joined and
// verified. Leaves the stop signals caught: the caller restores them.
bool run_join(JoinRequest request, bool quiet, JoinResult* result, int* stop_signal);

// Main thread. The join command's report: the file, its format, rate,
// channels and sample size, its frames, and each part with its frames
// ("part_file:" and "part_frames:" lines; in JSON a "parts" list of {file,
// frames}).
void print_join_report(const std::string& out, const std::vector<std::string>& parts,
                       const JoinResult& result);

// Main thread. The short block a recording joined with --join gets after
// its files, opened by its "joined:" line: "joined_driver", "joined_format",
// "joined_frames", "joined_parts"; in JSON an entry {file, driver, format,
// frames, parts} of the "joined" list.
// What the names of `parts` say of their order, when each is a part as a
// recording names them (STEM.NNN.EXT): a part numbered lower after a higher
// one, numbers between two parts not given, or parts of another take
// (another STEM or EXT). One line each; none for names that are not part
// names, and none for a name given twice (the join refuses that). Said
// once the join has gone on in the order given.
std::vector<std::string> part_order_notes(const std::vector<std::string>& parts);

// The temporary files that joins which did not finish left in the folder
// of `out` (".NAME.join-PID-XXXXXX.tmp", PID a process that is gone: a join
// killed, or its machine stopped, before it could remove its file). One line
// each, naming the file and its size; none is removed. A temporary file of
// a join that still runs is not named.
std::vector<std::string> stale_join_notes(const std::string& out);

// Main thread. Says each of `notes` on standard error as a warning line (a
// warning event under --json) and adds it to the JSON report's "warnings".
void say_join_warnings(const std::vector<std::string>& notes);

// Main thread. A join refused for want of space puts its figures in the
// JSON report: "space_needed_bytes" and "space_free_bytes".
void report_join_space(const JoinResult& result);

void print_joined_block(const std::string& out, uint32_t driver, const JoinResult& result,
                        const std::vector<std::string>& parts, const std::vector<bool>& removed);
