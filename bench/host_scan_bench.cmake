# Start-up loads the virus-scan engine's stand-in, as a host's would.
qx_bench_stand_in(QX_ZQAPI_STANDIN_DIR zqapi64)
# The DLP engine's stand-in keeps the scans' timers, as the installed engine.
qx_bench_stand_in(QX_PRAVIX_STANDIN_DIR Pravix)
