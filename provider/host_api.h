// What passes between the module and the host sound library (zrn32).
//
// The host loads the module, registers its interface table through the
// interface broker (PKX_), and offers memory and driver services (TVO_). These
// are the host's functions that the module calls; the module reaches the host
// through nothing else.
#pragma once

#include <stdint.h>

// Every function that crosses between host and module, in either direction.
#if defined(_WIN32) && !defined(_WIN64)
#define ZRN_CALL __stdcall
#else
#define ZRN_CALL
#endif

// A function of the host library: the module and every program that embeds
// the host import it; the host library itself, built with ZRN_BUILDING_HOST,
// exports it.
#if defined(_WIN32) && !defined(ZRN_BUILDING_HOST)
#define ZRN_HOST_API extern "C" __declspec(dllimport)
#elif defined(_WIN32)
#define ZRN_HOST_API extern "C"
#else
#define ZRN_HOST_API extern "C" __attribute__((visibility("default")))
#endif

// The module's one export: its entry routine, DllMain.
#ifdef _WIN32
#define ZRN_MODULE_ENTRY extern "C"
#else
#define ZRN_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

typedef uintptr_t HPROVIDER;
typedef struct DigitalDriverTag* DigitalDriver;  // the host's; never looked inside
struct CaptureDriver;                            // the module's; the host never looks inside

// Full scale of a mixed sample, 2^26: the 16-bit range, 32768 steps of 2^11
// each way. The conversion clips at and beyond it.
#define MIX_FULL_SCALE 0x4000000

// Output format flags that the host reports for a driver; other bits are ignored.
#define FORMAT_16BIT 1u   // 16-bit samples, else 8-bit
#define FORMAT_STEREO 2u  // two interleaved channels, else mono

// One entry of a registered interface table.
enum ProviderEntryKind { ENTRY_FUNCTION = 0, ENTRY_ATTRIBUTE = 1, ENTRY_PREFERENCE = 2 };
#define ENTRY_TYPE_FUNCTION 0u
#define ENTRY_TYPE_NUMBER 3u
#define ENTRY_TYPE_TEXT 7u

struct ProviderEntry {
  uint32_t kind;     // ProviderEntryKind
  const char* name;  // static text
  uintptr_t value;   // function address, or attribute / preference token
  uint32_t type;     // ENTRY_TYPE_*
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ProviderEntry) == 16, "the host reads 16-byte entries");
#endif

// The types of the nine functions of "ZRN pipeline filter", the one place
// both sides take them from: the module checks at compile time that each
// function entry of its table has exactly its type, and the host calls the
// entries through these. On the 32-bit target a signature that differed
// would corrupt the stack at run time.
typedef uintptr_t(ZRN_CALL* ProviderQueryAttributeFn)(int32_t token);
typedef int32_t(ZRN_CALL* FltStartupFn)(void);
typedef const char*(ZRN_CALL* FltErrorFn)(void);
typedef int32_t(ZRN_CALL* FltShutdownFn)(void);
typedef CaptureDriver*(ZRN_CALL* FltOpenDriverFn)(DigitalDriver driver, int32_t* build_buffer,
                                                  uint32_t build_bytes);
typedef int32_t(ZRN_CALL* FltCloseDriverFn)(CaptureDriver* d);
typedef void(ZRN_CALL* FltPremixProcessFn)(CaptureDriver* d);
typedef void(ZRN_CALL* FltPostmixProcessFn)(CaptureDriver* d);
typedef intptr_t(ZRN_CALL* FltSetProviderPreferenceFn)(int32_t token, const void* value);

// The provider handle of the library the host is loading right now.
ZRN_HOST_API HPROVIDER ZRN_CALL PKX_provider_library_handle(void);
// The host copies what it needs during the call; the entry array may be temporary,
// the names and functions it points to must live as long as the module.
ZRN_HOST_API int32_t ZRN_CALL PKX_register_interface(HPROVIDER provider, const char* name,
                                                     int32_t count, const ProviderEntry* entries);
// With a null name, 0 and null: removes everything this provider registered.
ZRN_HOST_API int32_t ZRN_CALL PKX_unregister_interface(HPROVIDER provider, const char* name,
                                                       int32_t count, const ProviderEntry* entries);
// A block of at least `bytes`, contents undefined, or null.
ZRN_HOST_API void* ZRN_CALL TVO_mem_alloc_lock(uint32_t bytes);
ZRN_HOST_API void ZRN_CALL TVO_mem_free_lock(void* block);
// Fills the driver's rate in Hz and its format flags; leaves a field it does not
// know untouched. `reserved` is always null. The result means nothing.
ZRN_HOST_API int32_t ZRN_CALL TVO_digital_configuration(DigitalDriver driver, int32_t* rate,
                                                        uint32_t* format_flags, char* reserved);
