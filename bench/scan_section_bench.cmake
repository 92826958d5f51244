# RE2, for comparison only: nothing else links it.
qx_bench_compare_with(re2 QX_HAVE_RE2)
