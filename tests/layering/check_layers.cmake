# Checks the floors by folder. Every source and header under a run-time
# folder includes only the host headers (<tirvo/...>), system headers and
# headers of its own floor or a floor below:
#
#   runtime/ground   the ground floor: settings, output streams, allocation
#                    hooks, assertions, lists, the AVL tree, segmented strings
#   runtime/loader   record encoding, character sets, bit vectors, the
#                    instruction set and the fingerprint file loader
#   runtime/engine   contexts, agents, interpreter, DFA walks, normalizer,
#                    matchers
#
# include/tirvo (the host headers) includes nothing of the tree. The host
# programs (fpinfo/, scan/) include only the host headers and their own
# folder, as any host would; tirvo_scan, which only matches, not even the
# inspection header (the layout of a loaded file). The compile side (lang, automata, byc, store,
# compiler) may use the run-time floors but never a program's folder, and no
# run-time file may include it.
#
# Run as a script with
#   -DROOT=<source folder>
#   -DPLANT=<folder>=<file>;...   optional: check <file> as if it lived in
#                                 <folder> (the test of the check itself)
# Prints every violation and fails when there is one.

cmake_minimum_required(VERSION 3.22)

set(floors runtime/ground runtime/loader runtime/engine)
set(compile_side lang automata byc store compiler)
set(programs fpinfo scan)
set(matching_hosts scan) # host programs that must not see a loaded file's layout

# The folders a file of `folder` may include from, by the rules above.
function(allowed_for folder out)
  set(allowed "")
  foreach(f IN LISTS floors)
    list(APPEND allowed ${f})
    if(f STREQUAL folder)
      set(${out} "${allowed}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  if(folder STREQUAL "include/tirvo")
    set(${out} "" PARENT_SCOPE)
  elseif(folder IN_LIST programs)
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "${floors};${compile_side}" PARENT_SCOPE)
  endif()
endfunction()

set(violations 0)

# Checks the includes of `file` against the rules of `folder`.
function(check_file file folder)
  allowed_for("${folder}" allowed)
  if(folder IN_LIST matching_hosts)
    file(STRINGS "${file}" inspect REGEX "^[ \t]*#[ \t]*include[ \t]*<tirvo/tirvo_inspect.h>")
    if(inspect)
      message("${file} (${folder}): includes tirvo/tirvo_inspect.h, the layout of a loaded file")
      math(EXPR violations "${violations} + 1")
      set(violations ${violations} PARENT_SCOPE)
    endif()
  endif()
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(target "${CMAKE_MATCH_1}")
    get_filename_component(target_folder "${target}" DIRECTORY)
    if(NOT target_folder IN_LIST allowed)
      if(folder IN_LIST programs)
        set(why "past the host header")
      elseif(target_folder IN_LIST compile_side)
        set(why "of the compile side")
      elseif(target_folder IN_LIST floors)
        set(why "of a higher floor")
      else()
        set(why "outside what ${folder} may use")
      endif()
      message("${file} (${folder}): includes ${target} ${why}")
      math(EXPR violations "${violations} + 1")
      set(violations ${violations} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

foreach(folder IN LISTS floors programs compile_side ITEMS include/tirvo)
  file(GLOB files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cc" "${ROOT}/${folder}/*.c"
       "${ROOT}/${folder}/*.l" "${ROOT}/${folder}/*.y")
  foreach(file IN LISTS files)
    check_file("${file}" "${folder}")
  endforeach()
endforeach()
foreach(plant IN LISTS PLANT)
  string(REGEX REPLACE "=.*" "" folder "${plant}")
  string(REGEX REPLACE "^[^=]*=" "" file "${plant}")
  check_file("${file}" "${folder}")
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the floors")
endif()
message("floors: no include reaches up, into the compile side or into a program")
