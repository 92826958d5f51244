# RE2, as the reference the automaton build is compared with.
qx_bench_compare_with(re2 QX_HAVE_RE2)
