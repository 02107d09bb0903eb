# The include-order check against small trees of its own: a tree that keeps
# the order passes, and every kind of fault makes it fail with the file named.
#
#   cmake -DCHECK=<include_order.cmake> -DWORK=<scratch folder> -P include_order_test.cmake
cmake_minimum_required(VERSION 3.20)

set(failures "")

# Writes the files of a tree: pairs of (path, include target or "-").
function(kvx_make_tree root)
  file(REMOVE_RECURSE "${root}")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} path)
    list(GET args ${j} target)
    if(target STREQUAL "-")
      file(WRITE "${root}/${path}" "#pragma once\n")
    else()
      file(WRITE "${root}/${path}" "#pragma once\n\n#include <string>\n#include \"${target}\"\n")
    endif()
  endforeach()
endfunction()

# Runs the check on `root`; `expect` is PASS or the text the failure must name.
function(kvx_expect name root expect)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DROOT=${root} -P "${CHECK}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "PASS")
    if(NOT rc EQUAL 0)
      set(failures "${failures}\n${name}: expected to pass, failed with:\n${err}" PARENT_SCOPE)
    endif()
  else()
    string(FIND "${err}" "${expect}" at)
    if(rc EQUAL 0 OR at EQUAL -1)
      set(failures "${failures}\n${name}: expected a failure naming '${expect}', got ${rc}:\n${err}"
          PARENT_SCOPE)
    endif()
  endif()
endfunction()

set(src launcher/src)
set(tst launcher/tests)

# Downward includes, includes inside a folder and tests of a folder using
# what lies below it keep the order.
kvx_make_tree("${WORK}/good"
  ${src}/foundation/paths.hpp -
  ${src}/engine/engine.hpp ${src}/foundation/paths.hpp
  ${src}/controller/frame.hpp ${src}/engine/engine.hpp
  ${src}/controller/actions.hpp ${src}/controller/frame.hpp
  ${src}/dialogs/package/package_dialog.hpp ${src}/views/panels.hpp
  ${src}/views/panels.hpp ${src}/controller/actions.hpp
  ${src}/start/cli.cpp ${src}/tray/tray.hpp
  ${src}/tray/tray.hpp ${src}/repo/worker.hpp
  ${src}/repo/worker.hpp ${src}/net/net.hpp
  ${src}/net/net.hpp -
  ${tst}/engine/engine_fixture.hpp ${src}/engine/engine.hpp
  ${tst}/controller/frame_test.cpp ${tst}/engine/engine_fixture.hpp)
kvx_expect(good "${WORK}/good" PASS)

# One fault in an otherwise good tree, each named in the failure.
set(cases
  "controller_includes_a_view|${src}/controller/actions.cpp|${src}/views/panels.hpp"
  "engine_includes_the_worker|${src}/engine/engine_install.cpp|${src}/repo/worker.hpp"
  "views_include_a_dialog|${src}/views/panels.cpp|${src}/dialogs/package/package_dialog.hpp"
  "tray_includes_start|${src}/tray/tray.cpp|${src}/start/cli.hpp"
  "test_includes_above_its_folder|${tst}/controller/actions_test.cpp|${src}/shell/shell.hpp"
  "test_includes_a_later_test_helper|${tst}/engine/engine_test.cpp|${tst}/dialogs/dialog_harness.hpp"
  "unknown_folder_is_included|${src}/controller/actions.cpp|${src}/app/frame.hpp")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 file)
  list(GET parts 2 target)
  file(REMOVE_RECURSE "${WORK}/${name}")
  file(COPY "${WORK}/good/" DESTINATION "${WORK}/${name}")
  file(WRITE "${WORK}/${name}/${file}" "#include \"${target}\"\n")
  kvx_expect(${name} "${WORK}/${name}" "${file}")
endforeach()

# A file in a folder that has no place in the order, and one outside every
# folder.
file(REMOVE_RECURSE "${WORK}/new_folder")
file(COPY "${WORK}/good/" DESTINATION "${WORK}/new_folder")
file(WRITE "${WORK}/new_folder/${src}/widgets/button.hpp" "#pragma once\n")
kvx_expect(new_folder "${WORK}/new_folder" "folder 'widgets' has no place in the order")
file(REMOVE_RECURSE "${WORK}/loose_file")
file(COPY "${WORK}/good/" DESTINATION "${WORK}/loose_file")
file(WRITE "${WORK}/loose_file/${src}/main.cpp" "int main() {}\n")
kvx_expect(loose_file "${WORK}/loose_file" "${src}/main.cpp: not inside a folder")

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the include-order check misjudged:${failures}")
endif()
