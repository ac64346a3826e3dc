# layers.cmake itself: it passes a one-way tree and names the folders of each include loop.
# Run as: cmake -DCHECK=<layers.cmake> -DWORK_DIR=<scratch dir> -P layers_loops.cmake
cmake_minimum_required(VERSION 3.16)

# Each case: a name, the expected outcome, what the message must contain, then files as
# "path:included path" below src/varnel ("-" for a file that includes nothing).
set(_cases
  "one_way|pass|one way only|core/a/A.h:-|core/b/B.h:core/a/A.h|x/X.cpp:core/b/B.h"
  "two_folders|fail|core/a -> core/b -> core/a|core/a/A.h:core/b/B.h|core/b/B.h:core/a/A.h"
  "three_folders|fail|x -> y -> z -> x|core/a/A.h:-|x/X.h:y/Y.h|y/Y.h:z/Z.h|z/Z.h:x/X.h|z/Z.cpp:z/Z.h"
  # The codec at FORMAT's top lies below the handler, the reader above it ...
  "placed_one_way|pass|one way only|core/a/A.h:-|FORMAT/Base64.h:-|FORMAT/HANDLERS/H.h:FORMAT/Base64.h|FORMAT/MzMLFile.cpp:FORMAT/HANDLERS/H.h"
  # ... but may not include the handler back.
  "placed_loop|fail|FORMAT (codec, index) -> FORMAT/HANDLERS -> FORMAT (codec, index)|core/a/A.h:-|FORMAT/Base64.h:FORMAT/HANDLERS/H.h|FORMAT/HANDLERS/H.h:FORMAT/Base64.h")

set(_failed "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _parts "${_case}")
  list(POP_FRONT _parts _name _expect _text)
  set(_tree "${WORK_DIR}/${_name}")
  file(REMOVE_RECURSE "${_tree}")
  foreach(_file IN LISTS _parts)
    string(REGEX REPLACE ":.*" "" _path "${_file}")
    string(REGEX REPLACE "^[^:]*:" "" _inc "${_file}")
    set(_body "#pragma once\n")
    if(NOT _inc STREQUAL "-")
      string(APPEND _body "#include <varnel/${_inc}>\n")
    endif()
    file(WRITE "${_tree}/src/varnel/${_path}" "${_body}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${_tree} -P ${CHECK}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  if(_expect STREQUAL "pass" AND NOT _rc EQUAL 0 OR _expect STREQUAL "fail" AND _rc EQUAL 0)
    string(APPEND _failed "  ${_name}: expected to ${_expect}, exit ${_rc}:\n${_out}\n")
  else()
    string(FIND "${_out}" "${_text}" _at)
    if(_at EQUAL -1)
      string(APPEND _failed "  ${_name}: message lacks \"${_text}\":\n${_out}\n")
    endif()
  endif()
endforeach()
if(_failed)
  message(FATAL_ERROR "layers.cmake misjudged:\n${_failed}")
endif()
list(LENGTH _cases _n)
message(STATUS "layers.cmake judged ${_n} small trees right")
