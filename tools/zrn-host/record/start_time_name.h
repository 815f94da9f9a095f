// --use-strftime: the take's start time, in local time, put into --out's
// name by strftime's conversions.
#pragma once

#include <stdint.h>

#include <string>

// Control side. `pattern` with each conversion (`%Y`, `%m`, `%d`, `%H`, `%M`,
// `%S` and the rest of C99's strftime, `%E` and `%O` forms as the plain ones,
// `%%` a '%') replaced by the moment's field, in the C locale's words. Every
// platform gives the same text but for `%Z` (the zone's name, the system's
// own): the conversions C89 lacks are worked out here, and the system's
// strftime sees only C89's. False, with `why` saying
// which, for an unknown conversion or a '%' that ends the pattern. The name
// may come out empty, or end in a folder: the caller judges it.
// `utc_ms` (ms since 1970 UTC) is the moment, taken in the system's time
// zone (TZ); false with `why` set too when the system cannot tell its local
// time.
bool expand_start_time(const std::string& pattern, int64_t utc_ms, std::string* name,
                       std::string* why);
