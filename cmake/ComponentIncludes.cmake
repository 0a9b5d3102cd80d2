# The components' dependencies as the build states them are the only way one
# component may reach another: kalu_component_includes(<targets...>) refuses
# a cycle among them when configuring, and adds a step to every build that
# fails on an include of a header that belongs to a component the including
# target does not link (directly or through what it links). The compiler
# alone would not tell, since every header lies below the one include folder
# src/.

# The targets that <target> links, transitively, into <out>.
function(_kalu_linked target out)
  set(seen ${${out}})
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libs ${target} ${property})
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(TARGET ${lib} AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        _kalu_linked(${lib} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(kalu_component_includes)
  set(manifest "")
  set(all_sources "")
  foreach(target IN LISTS ARGN)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    set(files "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(h|cpp)$" AND NOT source MATCHES "^/|\\$<")
        list(APPEND files "${dir}/${source}")
      elseif(source MATCHES "^${PROJECT_SOURCE_DIR}/src/.*\\.(h|cpp)$")
        list(APPEND files "${source}")
      endif()
    endforeach()
    set(linked "")
    _kalu_linked(${target} linked)
    if(target IN_LIST linked)
      message(FATAL_ERROR "${target} links itself through what it links: the components form a cycle")
    endif()
    list(JOIN files "," files_text)
    list(JOIN linked "," linked_text)
    string(APPEND manifest "${target}|${files_text}|${linked_text}\n")
    list(APPEND all_sources ${files})
  endforeach()
  set(manifest_file ${CMAKE_BINARY_DIR}/component-includes.txt)
  file(WRITE ${manifest_file} "${manifest}")
  set(stamp ${CMAKE_BINARY_DIR}/component-includes.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DROOT=${PROJECT_SOURCE_DIR}/src
            -P ${PROJECT_SOURCE_DIR}/cmake/check-component-includes.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${all_sources} ${manifest_file} ${PROJECT_SOURCE_DIR}/cmake/check-component-includes.cmake
    COMMENT "Checking the includes between components" VERBATIM)
  add_custom_target(component_includes ALL DEPENDS ${stamp})
endfunction()
