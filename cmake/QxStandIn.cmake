# qx_stand_in_for_tests(<define> <folder> <targets...>): the tests need the
# stand-in engines built before they run and learn their folder through the
# compile definition <define>. The tests are added after the platform folder,
# so the link is made at the end of the top-level configuration.
function(qx_stand_in_for_tests define folder)
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL _qx_stand_in_link \"${define}\" \"${folder}\" ${ARGN})")
endfunction()

function(_qx_stand_in_link define folder)
  if(TARGET qx_test_support)
    add_dependencies(qx_test_support ${ARGN})
    target_compile_definitions(qx_test_support PUBLIC ${define}="${folder}")
  endif()
endfunction()
