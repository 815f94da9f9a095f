# Writes the commit a build comes from into a header, for zrn-host --version:
#   cmake -DSOURCE_DIR=... -DOUTPUT=.../zrn_host_commit.h -P write-commit.cmake
# The commit is $CAPTURE_COMMIT when set (tools/package.sh sets it, and the
# package check's copies of the tree have no git history), else git's HEAD,
# abbreviated to 12 digits, with "-modified" when tracked files differ from
# it; "unknown" outside a git checkout. The header is rewritten only when
# that text changes, so that an unchanged tree compiles nothing again, and
# two folders of one commit make the same bytes.
cmake_minimum_required(VERSION 3.25)
if(DEFINED ENV{CAPTURE_COMMIT} AND NOT "$ENV{CAPTURE_COMMIT}" STREQUAL "")
  set(commit "$ENV{CAPTURE_COMMIT}")
else()
  execute_process(COMMAND git -C ${SOURCE_DIR} rev-parse --short=12 HEAD
    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR commit STREQUAL "")
    set(commit unknown)
  else()
    execute_process(COMMAND git -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      string(APPEND commit "-modified")
    endif()
  endif()
endif()
if(NOT commit MATCHES "^[0-9A-Za-z.+-]+$")
  message(FATAL_ERROR "the commit '${commit}' is not a plain name")
endif()
set(text "// Written by cmake/write-commit.cmake: the commit this build comes from.\n#define ZRN_HOST_COMMIT \"${commit}\"\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
