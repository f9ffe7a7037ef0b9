# The include check: a file includes a header of another folder only when its own target links
# that folder's target (directly or through the targets it links), or when the header has no code
# behind it (no .cpp or .c of its name beside it: the shared records and ABI headers).
#
#   cmake -DSOURCE_DIR=<tree> -DGRAPH=<dot file> -DTARGET_FOLDERS=<file> [-DCOMPILED=<file>]
#         -P check_includes.cmake
#
# GRAPH and TARGET_FOLDERS are those of the layer check (check_layers.cmake): the graph CMake
# writes with --graphviz and the "target folder" lines of the top CMakeLists.txt. The files read
# are the .h, .c and .cpp files of every folder that defines a target, with its testing/ folder.
# A *_test.cpp file or a file under testing/ belongs to the folder's test executable when it has
# one, any other file to the folder's other targets. A source that a folder's CMakeLists.txt adds
# from another folder (${CMAKE_SOURCE_DIR}/<path>) counts as that folder's own. COMPILED, the
# compile_commands.json of the same configuration, leaves out the .c and .cpp files it does not
# compile (sources a folder builds only with some options).

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/graph_files.cmake)

if(NOT SOURCE_DIR OR NOT GRAPH OR NOT TARGET_FOLDERS)
  message(FATAL_ERROR "check_includes: give SOURCE_DIR, GRAPH and TARGET_FOLDERS")
endif()

# ---- Targets and folders ------------------------------------------------------------------------

read_target_folders(${TARGET_FOLDERS})
set(folders "")
foreach(target IN LISTS target_folder_targets)
  set(folder ${target_folder_of_${target}})
  if(folder STREQUAL "" OR NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  list(APPEND folders ${folder})
  set(known_${target} TRUE)
  if(target MATCHES "_tests$")
    list(APPEND tests_of_${folder} ${target})
  else()
    list(APPEND libraries_of_${folder} ${target})
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)

# ---- What each target links, directly or through others ------------------------------------------

read_graph_links(${GRAPH} known_)

# Sets linked_<target> to every target the target reaches, itself included.
function(collect_linked target)
  if(DEFINED linked_${target})
    return()
  endif()
  set(reached ${target})
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue at)
    foreach(to IN LISTS out_${at})
      if(NOT to IN_LIST reached)
        list(APPEND reached ${to})
        list(APPEND queue ${to})
      endif()
    endforeach()
  endwhile()
  set(linked_${target} ${reached} PARENT_SCOPE)
endfunction()

# ---- Sources compiled in this configuration ----------------------------------------------------

set(check_all_sources TRUE)
if(COMPILED)
  set(check_all_sources FALSE)
  file(STRINGS ${COMPILED} compiled_lines REGEX "^ *\"file\": \"")
  foreach(line IN LISTS compiled_lines)
    string(REGEX REPLACE "^ *\"file\": \"([^\"]+)\".*" "\\1" path "${line}")
    file(RELATIVE_PATH path ${SOURCE_DIR} ${path})
    set(compiled_${path} TRUE)
  endforeach()
endif()

# ---- Includes -----------------------------------------------------------------------------------

set(faults "")
set(checked 0)
foreach(folder IN LISTS folders)
  # Sources the folder's CMakeLists.txt takes from elsewhere count as its own.
  set(own_sources "")
  if(EXISTS ${SOURCE_DIR}/${folder}/CMakeLists.txt)
    file(STRINGS ${SOURCE_DIR}/${folder}/CMakeLists.txt borrowed REGEX "\\\${CMAKE_SOURCE_DIR}/[^ )]+\\.(cpp|c)")
    foreach(line IN LISTS borrowed)
      string(REGEX MATCHALL "\\\${CMAKE_SOURCE_DIR}/[^ )]+\\.(cpp|c)" paths "${line}")
      foreach(path IN LISTS paths)
        string(REPLACE "\${CMAKE_SOURCE_DIR}/" "" path "${path}")
        list(APPEND own_sources ${path})
      endforeach()
    endforeach()
  endif()

  file(GLOB files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.c
       ${SOURCE_DIR}/${folder}/*.cpp)
  file(GLOB_RECURSE test_support RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/testing/*.h
       ${SOURCE_DIR}/${folder}/testing/*.c ${SOURCE_DIR}/${folder}/testing/*.cpp)
  foreach(file IN LISTS files test_support)
    if((file MATCHES "_test\\.cpp$" OR file IN_LIST test_support) AND tests_of_${folder})
      set(users ${tests_of_${folder}})
    else()
      set(users ${libraries_of_${folder}})
    endif()
    if(NOT users)
      continue()
    endif()
    if(NOT check_all_sources AND file MATCHES "\\.(cpp|c)$" AND NOT compiled_${file})
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"/]+\\.h\"")
    foreach(line IN LISTS includes)
      string(REGEX MATCH "\"(([^\"]+)/([^\"/]+)\\.h)\"" unused "${line}")
      set(header ${CMAKE_MATCH_1})
      set(header_folder ${CMAKE_MATCH_2})
      set(stem ${CMAKE_MATCH_3})
      if(header_folder STREQUAL folder OR NOT libraries_of_${header_folder})
        continue()
      endif()
      set(code "")
      foreach(extension IN ITEMS cpp c)
        if(EXISTS ${SOURCE_DIR}/${header_folder}/${stem}.${extension})
          set(code ${header_folder}/${stem}.${extension})
        endif()
      endforeach()
      if(NOT code OR code IN_LIST own_sources)
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      set(covered FALSE)
      foreach(user IN LISTS users)
        collect_linked(${user})
        foreach(provider IN LISTS libraries_of_${header_folder})
          if(provider IN_LIST linked_${user})
            set(covered TRUE)
          endif()
        endforeach()
      endforeach()
      if(NOT covered)
        list(JOIN users ", " user_text)
        list(JOIN libraries_of_${header_folder} ", " provider_text)
        string(APPEND faults "include: ${file} (${user_text}) includes ${header}, whose code is in "
                             "${provider_text}, which it does not link\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  # The faults unwrapped, one a line, then the failure.
  message(NOTICE "${faults}")
  message(FATAL_ERROR "check_includes: headers with code included past the links (above)")
endif()
message(STATUS "check_includes: ${checked} includes of headers with code in other folders, each covered by a link")
