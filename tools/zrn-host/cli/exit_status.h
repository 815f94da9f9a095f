// zrn-host's exit statuses, stated once: the usage texts (cli/usage.cpp) say
// them to the user in the same words.
#pragma once

// 0 success; 1 a file that disagrees with its header (or that repair
// refuses); 2 bad input, or a recording that could not start, with one line
// on standard error; 3 a recording lost frames or ended early at a part that
// could not open (each file and cause said on standard error); 4 the report
// could not be written to standard output; 5 a file source fell short; 6
// record --join could not join the parts (they are kept). A
// recording ended by a signal exits 128 + its number (130 for Ctrl-C) once
// its files are complete and its report written, unless one of the others
// applies; among those the lowest in this order wins: 4, 3, 1, 5, 6, 7.
// 7: record --play recorded the whole mix, but playback stopped before its
// end (the sound server went away); the files are complete.
#define EXIT_DISAGREES 1
#define EXIT_BAD_INPUT 2
#define EXIT_LOST 3
#define EXIT_REPORT_FAILED 4
// A file source held fewer frames than its header counts (a truncated FLAC,
// a WAV shorter than its header says) or a read failed part-way: recorded
// as far as it went, and said on standard error.
#define EXIT_SOURCE_SHORT 5
// record --join: a recording in parts that lost nothing could not be joined
// (or a joined part not removed); every part it could not join is kept.
#define EXIT_JOIN_FAILED 6
// record --play: the recording is complete and lost nothing, but playback
// failed part-way (said on standard error, and in the report).
#define EXIT_PLAY_FAILED 7
