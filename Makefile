# The front door: wraps CMake.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake

.PHONY: all build run test bench install fuzz clean

all: build

build:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# Starts the program in a scratch copy of examples/.
run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run && cp examples/* $(BUILD)/run/
	@cd $(BUILD)/run && ../scrivlet

# Every test: unit, end-to-end, and the checks of the test scripts.
test: build
	@tests/tools/ensure-tools.sh
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@tests/tools/valgrind.sh $(BUILD)
	@JOBS=$(JOBS) tests/tools/sanitize.sh build-asan
	@JOBS=$(JOBS) tests/tools/threads.sh build-tsan
	@JOBS=$(JOBS) tests/tools/fuzz.sh 30

# The fuzz targets for longer (FUZZ_SECONDS each, 10 minutes by default).
FUZZ_SECONDS ?= 600
fuzz:
	@JOBS=$(JOBS) tests/tools/fuzz.sh $(FUZZ_SECONDS)

bench:
	@$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSCRIVLET_TESTS=OFF -DSCRIVLET_BENCH=ON >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS)
	@bench/run.sh build-bench

install: build
	@$(CMAKE) --install $(BUILD)

clean:
	rm -rf build build-*
