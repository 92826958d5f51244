# qx_folder_library(<target> [USES <folder library>...]): one static library
# from every .cpp/.c below the calling folder, linking the folder libraries
# below it that it uses. A subfolder with its own CMakeLists.txt (a stand-in
# engine built as a MODULE, a fixture library) is left out here and added on
# its own.
function(qx_folder_library target)
  cmake_parse_arguments(PARSE_ARGV 1 QX "" "" "USES")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  file(GLOB_RECURSE subs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(subdirs "")
  foreach(sub IN LISTS subs)
    get_filename_component(d ${sub} DIRECTORY)
    list(APPEND subdirs ${d})
  endforeach()
  foreach(d IN LISTS subdirs)
    list(FILTER srcs EXCLUDE REGEX "^${d}/")
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC qx_headers ${QX_USES})
    set_property(GLOBAL APPEND PROPERTY QX_FOLDER_LIBS ${target})
  endif()
  # Only the outermost nested CMakeLists of each branch is added here.
  foreach(d IN LISTS subdirs)
    set(outer TRUE)
    foreach(o IN LISTS subdirs)
      if(NOT o STREQUAL d AND d MATCHES "^${o}/")
        set(outer FALSE)
      endif()
    endforeach()
    if(outer)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
