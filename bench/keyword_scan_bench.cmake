# RE2 and Hyperscan, for comparison only, and zlib for the corpus:
# nothing else links them.
qx_bench_compare_with(re2 QX_HAVE_RE2)
qx_bench_compare_with(libhs QX_HAVE_HYPERSCAN)
qx_bench_compare_with(zlib QX_HAVE_ZLIB)
