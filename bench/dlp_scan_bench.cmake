# The DLP engine's stand-in does the scans.
qx_bench_stand_in(QX_PRAVIX_STANDIN_DIR Pravix)
