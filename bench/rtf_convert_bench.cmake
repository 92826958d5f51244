# The writer-made RTF fixtures of the tests.
target_compile_definitions(${QX_BENCH_TARGET} PRIVATE QX_RTF_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/dispatch/rtf")
