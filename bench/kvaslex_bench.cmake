# RE2 and Hyperscan, for comparison only: nothing else links them.
qx_bench_compare_with(re2 QX_HAVE_RE2)
qx_bench_compare_with(libhs QX_HAVE_HYPERSCAN)
