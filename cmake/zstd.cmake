# The zstd decoder for Windows, compiled from the Debian source that
# scripts/setup.sh unpacked. Only the decompression side goes into the
# launcher; the tests also get the compressor to make frames of their own,
# and the packer for Windows both.
set(ZSTD_SOURCE_DIR "${ONEFILE_DEPS_DIR}/zstd-src/lib")
if(NOT EXISTS "${ZSTD_SOURCE_DIR}/zstd.h")
    message(FATAL_ERROR "zstd source missing in ${ZSTD_SOURCE_DIR}; run scripts/setup.sh first")
endif()

file(GLOB zstd_common_sources "${ZSTD_SOURCE_DIR}/common/*.c")
file(GLOB zstd_decompress_sources "${ZSTD_SOURCE_DIR}/decompress/*.c")
file(GLOB zstd_compress_sources "${ZSTD_SOURCE_DIR}/compress/*.c")

# The launcher decodes one or two frames without a dictionary and without the legacy
# formats; assembly is left out because the x86-64 decoder's .S file targets ELF.
# One copy of the hot decoding loops instead of a plain and a BMI2 one keeps
# the launcher about 40 KB smaller; decoding is at most a few per cent slower,
# well below what writing the files costs.
set(zstd_definitions ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_TRACE DYNAMIC_BMI2=0)

# The launcher only asks whether a call failed, never for its error's text:
# the texts go, about 2 KB of every executable.
add_library(zstd_decoder STATIC ${zstd_common_sources} ${zstd_decompress_sources})
target_include_directories(zstd_decoder SYSTEM PUBLIC "${ZSTD_SOURCE_DIR}")
target_compile_definitions(zstd_decoder PUBLIC ${zstd_definitions} ZSTD_STRIP_ERROR_STRINGS)
target_compile_options(zstd_decoder PRIVATE -O2)

# The packer for Windows compresses with workers as the host's library does;
# zstd's lib/common brings its own Windows threads for them.
add_library(zstd_full STATIC ${zstd_common_sources} ${zstd_decompress_sources} ${zstd_compress_sources})
target_include_directories(zstd_full SYSTEM PUBLIC "${ZSTD_SOURCE_DIR}")
target_compile_definitions(zstd_full PUBLIC ${zstd_definitions} PRIVATE ZSTD_MULTITHREAD)
target_compile_options(zstd_full PRIVATE -O2)
