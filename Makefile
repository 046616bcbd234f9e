# make        installs what is missing, then builds the packer and the launcher
# make test   builds, then runs every test (host and Windows under Wine)
# make demo   builds, packs the examples (hello, lines, wordfreq) and runs them under Wine
# make dist   builds, then zips the packer for Windows (build/dist/onefile)
BUILD := build
JOBS := $(shell nproc)

.PHONY: all setup build test demo dist clean

all: build

setup:
	scripts/setup.sh $(BUILD)/deps

OUTPUT := -DONEFILE_OUTPUT_DIR=$(abspath $(BUILD)) -DONEFILE_DEPS_DIR=$(abspath $(BUILD))/deps

build: setup
	cmake -S . -B $(BUILD)/host -DCMAKE_BUILD_TYPE=Release $(OUTPUT) --log-level=WARNING
	cmake --build $(BUILD)/host -j $(JOBS)
	cmake -S . -B $(BUILD)/win -DCMAKE_BUILD_TYPE=Release $(OUTPUT) --log-level=WARNING \
		-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(BUILD)/win -j $(JOBS)

test: build
	scripts/run-tests.sh $(BUILD)

demo: build
	scripts/demo.sh $(BUILD)

# The build lays out dist/onefile: onefile.exe and the files it needs beside it.
dist: build
	rm -f $(BUILD)/dist/onefile-windows-x86_64.zip
	cd $(BUILD)/dist && python3 -m zipfile -c onefile-windows-x86_64.zip onefile

# Everything the build, the tests, the demo and the bench made, the zstd
# source that setup unpacked included.
clean:
	rm -rf $(BUILD)

# make bench   builds, then measures the launcher against the limits of this
#              machine and a peer; writes bench/results.md and bench/results.png
.PHONY: bench
bench: build
	bench/bench.sh $(BUILD)
