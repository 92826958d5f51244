# RE2, for comparison only: nothing else links it.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QX_SCAN_BENCH_RE2 QUIET IMPORTED_TARGET re2)
  if(QX_SCAN_BENCH_RE2_FOUND)
    target_link_libraries(${QX_BENCH_TARGET} PRIVATE PkgConfig::QX_SCAN_BENCH_RE2)
    target_compile_definitions(${QX_BENCH_TARGET} PRIVATE QX_HAVE_RE2)
  endif()
endif()
