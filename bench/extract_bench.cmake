# Start-up loads the virus-scan engine's stand-in, as a host's would; the
# text-extraction stand-in is found by its bare name in its "full" folder.
qx_bench_stand_in(QX_ZQAPI_STANDIN_DIR zqapi64)
add_dependencies(${QX_BENCH_TARGET} dtengine64_full)
target_compile_definitions(${QX_BENCH_TARGET} PRIVATE
  QX_TEXTEXTRACT_STANDIN_DIR="$<TARGET_FILE_DIR:dtengine64_full>")
