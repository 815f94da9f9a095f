// The Windows kernel calls the module uses, under their Windows names.
//
// On Windows this is <windows.h> itself. Elsewhere it declares the same small
// subset, implemented on POSIX with Windows' semantics by libkernel32
// (kernel_files_posix.cpp, kernel_threads_posix.cpp), so that the module's code
// is one source on both.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define KERNEL_API extern "C" __attribute__((visibility("default")))

typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef const char* LPCSTR;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef int BOOL;
typedef size_t SIZE_T;

struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define TRUE 1
#define FALSE 0
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

#define GENERIC_WRITE 0x40000000u
#define CREATE_ALWAYS 2u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// Files. Only GENERIC_WRITE with CREATE_ALWAYS is supported; share mode 0
// refuses a file that another handle (in this or another process) has open.
KERNEL_API HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share_mode,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                     DWORD attributes, HANDLE template_file);
KERNEL_API BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED overlapped);
KERNEL_API DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distance_high,
                                       DWORD method);
KERNEL_API BOOL WINAPI DeleteFileA(LPCSTR name);
KERNEL_API BOOL WINAPI CloseHandle(HANDLE object);

// Threads and events.
KERNEL_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manual_reset,
                                      BOOL initial_state, LPCSTR name);
KERNEL_API BOOL WINAPI SetEvent(HANDLE event);
KERNEL_API DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
KERNEL_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack_size,
                                      LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD flags,
                                      LPDWORD thread_id);
KERNEL_API void WINAPI Sleep(DWORD milliseconds);

#endif
