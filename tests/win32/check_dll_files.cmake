# What a host expects of the two DLL files, read on the build machine with
# file(1), objdump and windres: cmake -DFILTER=... -DHOST=...
# [-DTOOL=zrn-host.exe] [-DTIMESTAMP=SECONDS] -DOBJDUMP=... -DWINDRES=... -P this.
#
# Both are 32-bit x86 Windows DLLs that need nothing but Windows system DLLs
# (the module also zrn32.dll): the C and C++ run times are linked in, so no
# libwinpthread-1.dll, libgcc_s_*.dll or libstdc++-6.dll has to travel along.
# The module imports the host's six functions by their plain names, so any
# zrn32.dll that exports those names loads it; it exports DllMain alone, so
# no interface function can be reached except through the registered table;
# and its PE entry point is the C run time's start-up, not DllMain itself.
# The module imports from exactly KERNEL32.dll, msvcrt.dll and zrn32.dll and
# keeps the subsystem and OS version 4.0 in its header, so that it loads on
# every Windows its hosts run on: a change that brings in a newer C run time
# (ucrtbase, api-ms-win-crt-*), a thread DLL or a newer minimum version fails
# here. Its header has no link time (TimeDateStamp 0), or, given
# -DTIMESTAMP=SECONDS, that fixed time, so that one source makes one file.
# The module carries a version resource (file and product version 1.0, its
# product name, a description, the project as its company and a copyright
# line that says no holder or licence is stated), which Explorer's file
# properties and installers read; windres reads it back out of the DLL's resource section.
cmake_minimum_required(VERSION 3.25)
set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# winmm.dll: the wave-out API, through which the host plays its mix.
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll advapi32.dll user32.dll ucrtbase.dll winmm.dll)
set(host_functions PKX_provider_library_handle PKX_register_interface
  PKX_unregister_interface TVO_digital_configuration TVO_mem_alloc_lock TVO_mem_free_lock)

# Sets <prefix>_dlls, <prefix>_imports_<dll> (lower case), <prefix>_exports,
# <prefix>_entry, <prefix>_export_rvas and <prefix>_<header field> for the
# header's version fields (MajorSubsystemVersion, ...) from objdump -p.
function(read_pe file prefix)
  execute_process(COMMAND file -b ${file} OUTPUT_VARIABLE kind OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${prefix}_kind "${kind}" PARENT_SCOPE)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump cannot read ${file}")
  endif()
  string(REPLACE ";" "," dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(dlls "")
  set(exports "")
  set(rvas "")
  set(dll "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^AddressOfEntryPoint[ \t]+([0-9a-fA-F]+)")
      set(${prefix}_entry ${CMAKE_MATCH_1} PARENT_SCOPE)
    elseif(line MATCHES "^((Major|Minor)(Subsystem|OSystem)Version)[ \t]+([0-9]+)")
      set(${prefix}_${CMAKE_MATCH_1} ${CMAKE_MATCH_4} PARENT_SCOPE)
    elseif(line MATCHES "^[ \t]*DLL Name: (.+)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll)
      list(APPEND dlls ${dll})
      set(imports_${dll} "")
    elseif(dll AND line MATCHES "^[ \t]+[0-9a-f]+[ \t]+[0-9]+[ \t]+([^ \t]+)")
      list(APPEND imports_${dll} ${CMAKE_MATCH_1})
    elseif(dll AND line MATCHES "^[ \t]*$")
      set(imports_${dll} "${imports_${dll}}" PARENT_SCOPE)
      set(dll "")
    elseif(line MATCHES "^[ \t]+\\[ *[0-9]+\\] \\+base\\[ *[0-9]+\\] +([0-9a-f]+) Export RVA")
      list(APPEND rvas ${CMAKE_MATCH_1})
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
      list(APPEND exports "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
  endforeach()
  set(${prefix}_dlls "${dlls}" PARENT_SCOPE)
  set(${prefix}_exports "${exports}" PARENT_SCOPE)
  set(${prefix}_export_rvas "${rvas}" PARENT_SCOPE)
  foreach(d IN LISTS dlls)
    set(${prefix}_imports_${d} "${imports_${d}}" PARENT_SCOPE)
  endforeach()
endfunction()

function(check_pe32_dll name kind)
  if(NOT kind MATCHES "^PE32 executable \\(DLL\\).*Intel 80386")
    fail("${name} is not a PE32 i386 DLL: ${kind}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

function(check_imports name dlls allowed)
  foreach(d IN LISTS dlls)
    if(NOT d IN_LIST allowed AND NOT d MATCHES "^api-ms-win-")
      fail("${name} imports from ${d}, which is not a Windows system DLL")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

read_pe(${FILTER} filter)
read_pe(${HOST} host)

check_pe32_dll(capture_filter.dll "${filter_kind}")
check_pe32_dll(zrn32.dll "${host_kind}")
check_imports(capture_filter.dll "${filter_dlls}" "${system_dlls};zrn32.dll")
check_imports(zrn32.dll "${host_dlls}" "${system_dlls}")

# Exactly the two system DLLs and the host, nothing newer, as a host meets it.
set(want kernel32.dll msvcrt.dll zrn32.dll)
set(got ${filter_dlls})
list(SORT got)
if(NOT got STREQUAL want)
  fail("capture_filter.dll imports from [${got}], not exactly [${want}]")
endif()
foreach(field Subsystem OSystem)
  set(v "${filter_Major${field}Version}.${filter_Minor${field}Version}")
  if(NOT v STREQUAL "4.0")
    fail("capture_filter.dll asks for ${field} version ${v}, not 4.0")
  endif()
endforeach()

# TimeDateStamp: four bytes, little-endian, 8 bytes into the PE header, whose
# offset is at 0x3c.
function(read_u32 file offset out)
  file(READ ${file} hex OFFSET ${offset} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
  math(EXPR value "0x${hex}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()
read_u32(${FILTER} 60 pe_offset)
math(EXPR stamp_offset "${pe_offset} + 8")
read_u32(${FILTER} ${stamp_offset} filter_stamp)
if(NOT DEFINED TIMESTAMP)
  set(TIMESTAMP 0)
endif()
if(NOT filter_stamp EQUAL TIMESTAMP)
  fail("capture_filter.dll carries the PE time ${filter_stamp}, not ${TIMESTAMP}")
endif()

# The module's imports from the host: the six functions, by plain name.
if(NOT "zrn32.dll" IN_LIST filter_dlls)
  fail("capture_filter.dll does not import from zrn32.dll")
endif()
set(want ${host_functions})
set(got ${filter_imports_zrn32.dll})
list(SORT want)
list(SORT got)
if(NOT got STREQUAL want)
  fail("capture_filter.dll imports [${got}] from zrn32.dll, not the six host functions by name")
endif()

# The module's exports: DllMain and nothing else, and it is not the entry point.
if(NOT filter_exports STREQUAL "DllMain")
  fail("capture_filter.dll exports [${filter_exports}]; only DllMain may be exported")
endif()
if(NOT filter_entry OR filter_entry MATCHES "^0+$")
  fail("capture_filter.dll has no entry point")
endif()
foreach(rva IN LISTS filter_export_rvas)
  math(EXPR a "0x${rva}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR b "0x${filter_entry}" OUTPUT_FORMAT HEXADECIMAL)
  if(a EQUAL b)
    fail("the entry point of capture_filter.dll is DllMain, not the C run time's start-up")
  endif()
endforeach()

# The host's exports: the six functions undecorated, as every zrn32.dll has them.
foreach(f IN LISTS host_functions)
  if(NOT f IN_LIST host_exports)
    fail("zrn32.dll does not export ${f} by its plain name")
  endif()
endforeach()
foreach(e IN LISTS host_exports)
  if(e MATCHES "@")
    fail("zrn32.dll exports a decorated name: ${e}")
  endif()
endforeach()

# The module's version resource, as windres decompiles it: the fixed part's
# numbers (FILETYPE 2 is a DLL) and the strings a properties page shows.
execute_process(COMMAND ${WINDRES} -J coff -O rc -i ${FILTER}
  OUTPUT_VARIABLE resources ERROR_VARIABLE resource_errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  fail("windres cannot read the resources of capture_filter.dll: ${resource_errors}")
elseif(NOT resources MATCHES "VERSIONINFO")
  fail("capture_filter.dll has no version resource")
else()
  set(want_fixed "FILEVERSION 1, 0, 0, 0" "PRODUCTVERSION 1, 0, 0, 0" "FILETYPE 0x2")
  set(want_strings "FileVersion\", \"1.0" "ProductVersion\", \"1.0"
    "ProductName\", \"Capture Filter" "OriginalFilename\", \"capture_filter.dll"
    "CompanyName\", \"The Capture Filter project"
    "LegalCopyright\", \"No copyright holder or licence is stated in the source")
  foreach(line IN LISTS want_fixed want_strings)
    string(FIND "${resources}" "${line}" at)
    if(at LESS 0)
      fail("the version resource of capture_filter.dll lacks ${line}")
    endif()
  endforeach()
  if(NOT resources MATCHES "VALUE \"FileDescription\", \"[^\"]+\"")
    fail("the version resource of capture_filter.dll has no description")
  endif()
endif()

# zrn-host.exe, when it is built, travels with the two DLLs and nothing else.
if(TOOL)
  read_pe(${TOOL} tool)
  if(NOT tool_kind MATCHES "^PE32 executable \\(console\\) Intel 80386")
    fail("zrn-host.exe is not a PE32 i386 console program: ${tool_kind}")
  endif()
  check_imports(zrn-host.exe "${tool_dlls}" "${system_dlls};zrn32.dll")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "The DLL files are not what a host expects:\n  ${text}")
endif()
message(STATUS "capture_filter.dll: ${filter_kind}; imports from ${filter_dlls}; exports ${filter_exports}; version resource 1.0")
message(STATUS "zrn32.dll: imports from ${host_dlls}")
if(TOOL)
  message(STATUS "zrn-host.exe: imports from ${tool_dlls}")
endif()
