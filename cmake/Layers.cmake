# The layer table. Each of the program's targets states, beside its definition, which project
# targets its files may include (LAYERS; its own files always) and which outside libraries and Qt
# modules it may use (USES, as CMake link names). The link keeps most strays out: a shared library
# or module links with -z defs, so a call into a library it does not link fails its link. What
# compiles and links anyway (a header of a higher layer, a Qt Widgets header that only inlines:
# every target sees the same `src` folder and Qt's one include root) is caught by layers_check.py,
# which reads every include of every file of these targets against this table: as a step of
# building the programs (quorlen_check_layers) and as layers_test.
#
# A file belongs to the targets that list it; a header that is not listed goes with the source of
# its name beside it (ssh_config.h with ssh_config.cpp); a header with no such source is listed.

function(quorlen_layer target)
  cmake_parse_arguments(ARG "" "" "LAYERS;USES" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quorlen_layer(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  set_property(TARGET ${target} PROPERTY QUORLEN_LAYERS ${ARG_LAYERS})
  set_property(TARGET ${target} PROPERTY QUORLEN_USES ${ARG_USES})
  set_property(GLOBAL APPEND PROPERTY QUORLEN_LAYER_TARGETS ${target})
endfunction()

# A test program, the library of the layer it tests and the highest layer that the tests of its
# folder may load, for the check of what it loads; further arguments: what else it links.
function(quorlen_layer_test_program target layer ceiling)
  if(NOT ceiling)
    message(FATAL_ERROR "${target}: its folder states no layer (quorlen_test_folder in tests/)")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUORLEN_LAYER_TEST_PROGRAMS ${target})
  set_property(TARGET ${target} PROPERTY QUORLEN_TEST_LAYER ${layer})
  set_property(TARGET ${target} PROPERTY QUORLEN_TEST_CEILING ${ceiling})
  set_property(TARGET ${target} PROPERTY QUORLEN_TEST_LIBS ${ARGN})
endfunction()

# Writes the table with what the build knows of each target (its files, include folders,
# definitions and links) for layers_test: one "key<TAB>value;value" line each.
function(quorlen_write_layer_table file)
  get_property(targets GLOBAL PROPERTY QUORLEN_LAYER_TARGETS)
  get_property(programs GLOBAL PROPERTY QUORLEN_LAYER_TEST_PROGRAMS)
  set(content "source_root\t${CMAKE_SOURCE_DIR}\nbinary_root\t${CMAKE_BINARY_DIR}\n")
  string(APPEND content "qt_include_dirs\t$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>\n")
  foreach(t IN LISTS targets)
    string(APPEND content
      "target\t${t}\n"
      "type\t$<TARGET_PROPERTY:${t},TYPE>\n"
      "file\t$<TARGET_FILE_NAME:${t}>\n"
      "source_dir\t$<TARGET_PROPERTY:${t},SOURCE_DIR>\n"
      "sources\t$<TARGET_PROPERTY:${t},SOURCES>\n"
      "include_dirs\t$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>\n"
      "definitions\t$<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>\n"
      "links\t$<TARGET_PROPERTY:${t},LINK_LIBRARIES>\n"
      "layers\t$<TARGET_PROPERTY:${t},QUORLEN_LAYERS>\n"
      "uses\t$<TARGET_PROPERTY:${t},QUORLEN_USES>\n")
  endforeach()
  foreach(t IN LISTS programs)
    string(APPEND content
      "program\t${t}\n"
      "path\t$<TARGET_FILE:${t}>\n"
      "layer\t$<TARGET_PROPERTY:${t},QUORLEN_TEST_LAYER>\n"
      "ceiling\t$<TARGET_PROPERTY:${t},QUORLEN_TEST_CEILING>\n"
      "libs\t$<TARGET_PROPERTY:${t},QUORLEN_TEST_LIBS>\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
endfunction()

# Writes the table to layers.txt and checks the includes against it before the programs link;
# the check runs again only when a file it read changes.
function(quorlen_check_layers)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(table ${CMAKE_BINARY_DIR}/layers.txt)
  set(stamp ${CMAKE_BINARY_DIR}/layers.checked)
  quorlen_write_layer_table(${table})
  add_custom_command(OUTPUT ${stamp}
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/cmake/layers_check.py includes ${table} --stamp ${stamp}
    DEPENDS ${table} ${CMAKE_SOURCE_DIR}/cmake/layers_check.py DEPFILE ${stamp}.d
    COMMENT "Checking every include against the layer table" VERBATIM)
  add_custom_target(quorlen_layers ALL DEPENDS ${stamp})
  foreach(program IN LISTS ARGN)
    add_dependencies(${program} quorlen_layers)
  endforeach()
endfunction()
