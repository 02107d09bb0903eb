# Checks the order of the launcher's folders: a file includes only files of
# its own folder and of the folders before it in KVX_LAUNCHER_ORDER. Tests
# (launcher/tests/<folder>/) belong to their folder's place in the order.
# Because every folder has a place of its own, two folders can never include
# each other, directly or through others.
#
#   cmake -DROOT=<project folder> -P include_order.cmake
#
# Lists every include against the order and fails when there is one.
cmake_minimum_required(VERSION 3.20)

# The order, from the bottom up; see docs/architecture.md.
set(KVX_LAUNCHER_ORDER
  foundation net engine deploy repo controller views dialogs shell tray start)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<project folder> -P include_order.cmake")
endif()

# The folder of a path below launcher/src or launcher/tests in OUT, empty when
# the path is not there.
function(kvx_folder_of path out)
  if(path MATCHES "^launcher/(src|tests)/([a-z_]+)/")
    set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE "${ROOT}"
  "${ROOT}/launcher/src/*" "${ROOT}/launcher/tests/*")
list(FILTER files INCLUDE REGEX "\\.(cpp|hpp|h|in)$")

set(faults "")
set(checked 0)
foreach(file IN LISTS files)
  kvx_folder_of("${file}" from)
  if(from STREQUAL "")
    # A file directly in launcher/src or launcher/tests has no place.
    string(APPEND faults "\n  ${file}: not inside a folder of the order")
    continue()
  endif()
  list(FIND KVX_LAUNCHER_ORDER "${from}" from_rank)
  if(from_rank EQUAL -1)
    string(APPEND faults "\n  ${file}: folder '${from}' has no place in the order")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"launcher/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" target "${line}")
    math(EXPR checked "${checked} + 1")
    kvx_folder_of("${target}" to)
    list(FIND KVX_LAUNCHER_ORDER "${to}" to_rank)
    if(to_rank EQUAL -1)
      string(APPEND faults "\n  ${file}: includes ${target}, which has no place in the order")
    elseif(to_rank GREATER from_rank)
      string(APPEND faults "\n  ${file} (${from}): includes ${target} (${to}), which comes later")
    endif()
  endforeach()
endforeach()

if(NOT faults STREQUAL "")
  string(REPLACE ";" " → " order_text "${KVX_LAUNCHER_ORDER}")
  message(FATAL_ERROR "includes against the launcher's order (${order_text}):${faults}")
endif()
list(LENGTH files file_count)
message(STATUS "${checked} includes of ${file_count} files follow the launcher's order")
