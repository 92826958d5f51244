# Attachment processing loads the virus-scan engine's stand-in as start-up
# would, and the text-extraction stand-in by its bare name from its folder.
qx_bench_stand_in(QX_ZQAPI_STANDIN_DIR zqapi64)
qx_bench_stand_in(QX_TEXTEXTRACT_STANDIN_DIR dtengine64_full)
