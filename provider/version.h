// The provider's name and version, once: the module's "Name" and "Version"
// attributes give them, and on Windows its version resource
// (capture_filter.rc) shows them. Plain macros only, because the resource
// compiler reads this file too.
#pragma once

#define PROVIDER_NAME "Capture Filter"
#define PROVIDER_VERSION_MAJOR 1
#define PROVIDER_VERSION_MINOR 0
// The "Version" attribute: the major number in the high byte, 0x100 for 1.0.
#define PROVIDER_VERSION ((PROVIDER_VERSION_MAJOR << 8) | PROVIDER_VERSION_MINOR)
// The same version as text, for the resource's strings.
#define PROVIDER_VERSION_TEXT "1.0"
