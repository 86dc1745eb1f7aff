# Checks that the run-time library is built in floors: every file of a floor
# (its sources and the headers named like them) includes only the host
# headers (include/tirvo/) and headers of its own floor or of a floor below,
# never a header of the compile side or one that belongs to no library.
#
# Run as a script with
#   -DROOT=<source folder>
#   -DFLOORS=<name;name;...>          the floors, lowest first
#   -DFLOOR_<name>=<sources>          each floor's source files (absolute)
#   -DCOMPILE=<sources>               the compile library's source files
# A header belongs to the floor (or the compile side) whose source has the
# same path without the extension; include/ belongs to the lowest floor.
# Prints every violation and fails when there is one.

cmake_minimum_required(VERSION 3.22)

function(strip_ext path out)
  string(REGEX REPLACE "\\.[A-Za-z]+$" "" stem "${path}")
  set(${out} "${stem}" PARENT_SCOPE)
endfunction()

# Floor index of every stem: 0, 1, ... for the floors, "compile" for the
# compile side.
set(level 0)
foreach(floor IN LISTS FLOORS)
  foreach(src IN LISTS FLOOR_${floor})
    strip_ext("${src}" stem)
    set(owner_${stem} ${level})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()
foreach(src IN LISTS COMPILE)
  strip_ext("${src}" stem)
  set(owner_${stem} compile)
endforeach()

set(violations 0)
set(level 0)
foreach(floor IN LISTS FLOORS)
  set(files "")
  foreach(src IN LISTS FLOOR_${floor})
    if(NOT IS_ABSOLUTE "${src}" OR NOT src MATCHES "^${ROOT}/")
      continue() # generated or outside the tree
    endif()
    list(APPEND files "${src}")
    strip_ext("${src}" stem)
    foreach(ext h hh hpp)
      if(EXISTS "${stem}.${ext}")
        list(APPEND files "${stem}.${ext}")
      endif()
    endforeach()
  endforeach()
  if(level EQUAL 0)
    file(GLOB host_headers "${ROOT}/include/tirvo/*.h")
    list(APPEND files ${host_headers})
  endif()
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*<tirvo/([^>]+)>")
        continue() # the host headers are the ground floor
      elseif(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target "${CMAKE_MATCH_1}")
      else()
        continue() # a system header
      endif()
      strip_ext("${ROOT}/${target}" stem)
      if(NOT DEFINED owner_${stem})
        message("${file}: includes ${target}, which belongs to no run-time floor")
        math(EXPR violations "${violations} + 1")
      elseif(owner_${stem} STREQUAL "compile")
        message("${file}: includes ${target} of the compile side")
        math(EXPR violations "${violations} + 1")
      elseif(owner_${stem} GREATER level)
        message("${file} (floor ${floor}): includes ${target} of a higher floor")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the run-time library's floors")
endif()
message("run-time floors: no include reaches up or into the compile side")
