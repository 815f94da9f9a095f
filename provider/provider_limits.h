// The provider's sizes, alone, for a program that needs the figures without
// the provider's functions and globals.
#pragma once

#define PROVIDER_TEXT_BYTES 256  // error text and file names, terminator included
