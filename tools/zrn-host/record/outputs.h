// The files a recording writes: their names, and the checks that make sure
// nothing the user already had is lost.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/zrn-host/os/os.h"
#include "tools/zrn-host/record/record_options.h"

// The file of driver `driver` (of `drivers`), part `part` (of `parts`), all
// from 0. "capture.wav" for one driver in one part; "capture-2.wav" for the
// second of several drivers; "capture.003.wav" or "capture-2.003.wav" for the
// third part. Part numbers are zero-padded to at least 3 digits, so that the
// parts sort; driver numbers follow a '-' and part numbers a '.', so that the
// two never collide.
std::string output_name(const std::string& out, uint32_t driver, uint32_t drivers, uint32_t part,
                        uint32_t parts);

// The name driver `driver`'s parts are joined into with --join: --out's name
// for that driver alone, which no part takes.
std::string joined_output_name(const RecordOptions* o, uint32_t driver);

// The files in --out's folder named as parts of this take are (each
// driver's "NAME.NNN.EXT" or "NAME-D.NNN.EXT", three digits or more) but not
// among `names`, the take's own: an earlier take's parts, which this one
// leaves as they are. Sorted by name; none unless the take is in parts.
std::vector<std::string> other_part_files(const RecordOptions* o, uint32_t parts,
                                          const std::vector<std::string>& names);

// A file no output may be, even with --force.
struct GuardedFile {
  std::string path;
  const char* what;  // "the source file", "the filter module", ...
};

// Control side, before anything opens. Checks every name: one the filter can
// take, in a folder that exists, none of the guarded files, no device, FIFO
// or socket even with --force, and not there already unless --force (a
// folder of that name is left to fail at the open, which says why); with
// --force, also no name the open is bound to fail on (a folder, a file in
// use), so that no existing file is emptied for nothing. `seen` gets what
// held each name, for claim_output. False, with `why` set to the line to
// say, at the first name refused.
bool check_outputs(const RecordOptions* o, const std::vector<std::string>& names,
                   const std::vector<GuardedFile>& guarded, std::vector<FileIdentity>* seen,
                   std::string* why);

// A name taken for this run just before the filter opens it.
struct OutputClaim {
  bool created;       // this run made the file: it is the run's to remove
  FileIdentity made;  // the file it made
};

// Control side, just before the filter's open of `name` (the first files and
// every part change). A name that was free at the check is created now,
// exclusively, so that a file or a link that appeared since is never opened;
// a name that held something at the check (--force, or a folder left to
// fail) must hold the same file, or the same link, still. A name that cannot
// be created for another reason is left to the filter's open, which says
// why. False with `why` naming the file when the name is no longer this
// run's to take.
bool claim_output(const std::string& name, const FileIdentity& seen, OutputClaim* claim,
                  std::string* why);

// Control side, when the filter's open after a claim fails: removes the
// empty file the claim made, if it is still that file.
void unclaim_output(const std::string& name, const OutputClaim& claim);

// The line for an open the filter refused: its own text and the reason the
// system gives, where one is found.
std::string open_refusal(const std::string& name, const char* filter_error);
