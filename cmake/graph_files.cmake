# Readers of the two files the layer check and the include check share: the "target folder" lines
# the top CMakeLists.txt writes (target_folders.txt) and the target graph `cmake --graphviz`
# writes. Included by check_layers.cmake and check_includes.cmake.

# read_target_folders(<file>): target_folder_targets lists the targets of the lines
# "<target> <folder>", and target_folder_of_<target> holds each one's folder.
macro(read_target_folders file)
  file(STRINGS ${file} _folder_lines)
  set(target_folder_targets "")
  foreach(_line IN LISTS _folder_lines)
    string(REPLACE " " ";" _fields "${_line}")
    list(LENGTH _fields _field_count)
    if(_field_count EQUAL 2)
      list(GET _fields 0 _target)
      list(GET _fields 1 target_folder_of_${_target})
      list(APPEND target_folder_targets ${_target})
    endif()
  endforeach()
endmacro()

# read_graph_links(<dot file> <prefix>): out_<target> lists the targets each target links
# directly, for the links between two targets whose variable <prefix><target> is defined (the
# targets the check knows); a target's link to itself is left out.
macro(read_graph_links graph prefix)
  file(STRINGS ${graph} _node_lines REGEX "^ *\"node[0-9]+\" \\[ label = \"")
  foreach(_line IN LISTS _node_lines)
    string(REGEX MATCH "\"(node[0-9]+)\" \\[ label = \"([^\"]*)\"" _unused "${_line}")
    set(_label_of_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endforeach()
  file(STRINGS ${graph} _edge_lines REGEX "^ *\"node[0-9]+\" -> \"node[0-9]+\"")
  foreach(_line IN LISTS _edge_lines)
    string(REGEX MATCH "\"(node[0-9]+)\" -> \"(node[0-9]+)\"" _unused "${_line}")
    set(_from "${_label_of_${CMAKE_MATCH_1}}")
    set(_to "${_label_of_${CMAKE_MATCH_2}}")
    if(DEFINED ${prefix}${_from} AND DEFINED ${prefix}${_to} AND NOT _from STREQUAL _to)
      list(APPEND out_${_from} ${_to})
    endif()
  endforeach()
endmacro()
