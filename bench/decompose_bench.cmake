# The virus-scan engine's stand-in decomposes the archives.
qx_bench_stand_in(QX_ZQAPI_STANDIN_DIR zqapi64)
