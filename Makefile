# The front door: wraps CMake.
#   make / make build   the program alone, build/scrivlet (needs no GoogleTest)
#   make run            the program on a scratch copy of examples/
#   make check          builds and runs the unit and end-to-end tests and the check of the
#                       format (about a minute): the loop while editing
#   make test           everything CI runs: installs what the tests need when missing, then
#                       the unit and end-to-end tests, the checks of the build and the
#                       package, valgrind, the sanitizer builds and short fuzz runs
#   make tests          builds the program and every test without running them
#   make bench          the benchmark figures
#   make install        the optimised, stripped program, its manual and the examples
#                       (PREFIX=... for another place than CMake's /usr/local; DESTDIR works)
#   make uninstall      removes what the last make install installed
#   make package        a Debian package of the same, in build-release/
# make check and make test build with warnings as errors (WERROR=ON, which build/ keeps
# until WERROR=OFF is given); make in a fresh clone, make install and make package build
# without, so that a newer compiler's new warning never stops a user's build.
BUILD   ?= build
RELEASE ?= build-release
JOBS    ?= $(shell nproc)
CMAKE   ?= cmake
PREFIX  ?=
# ON or OFF: warnings as errors in build/ (kept there until given again).
WERROR  ?=

.PHONY: all build configure tests run check test bench release install install-built uninstall package fuzz clean

all: build

configure:
	@$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(WERROR),-DSCRIVLET_WERROR=$(WERROR)) >/dev/null

build: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS) --target scrivlet

tests: configure
	@$(CMAKE) --build $(BUILD) -j $(JOBS)

# Starts the program in a scratch copy of examples/.
run: build
	@rm -rf $(BUILD)/run && mkdir -p $(BUILD)/run && cp examples/* $(BUILD)/run/
	@cd $(BUILD)/run && ../scrivlet

# The unit and end-to-end tests of the normal build (none found is a failure: GoogleTest
# is missing), and the check of the format.
check:
	@$(MAKE) --no-print-directory tests WERROR=ON
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -L 'unit|e2e|format'

# Every test: unit, end-to-end, and the checks of the build, the package and the test
# scripts, then the checked builds. The tools come first, GoogleTest among them, so that
# the configure step finds it.
test:
	@tests/tools/ensure-tools.sh
	@$(MAKE) --no-print-directory tests WERROR=ON
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@tests/tools/valgrind.sh $(BUILD)
	@JOBS=$(JOBS) SCRIVLET_WERROR=ON tests/tools/sanitize.sh build-asan
	@JOBS=$(JOBS) SCRIVLET_WERROR=ON tests/tools/threads.sh build-tsan
	@JOBS=$(JOBS) SCRIVLET_WERROR=ON tests/tools/fuzz.sh 30

# The fuzz targets for longer (FUZZ_SECONDS each, 10 minutes by default).
FUZZ_SECONDS ?= 600
fuzz:
	@JOBS=$(JOBS) tests/tools/fuzz.sh $(FUZZ_SECONDS)

bench:
	@$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSCRIVLET_TESTS=OFF -DSCRIVLET_BENCH=ON >/dev/null
	@$(CMAKE) --build build-bench -j $(JOBS)
	@bench/run.sh build-bench

# What is installed and packaged is built optimised, without the tests.
release:
	@$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DSCRIVLET_TESTS=OFF -DSCRIVLET_WERROR=OFF >/dev/null
	@$(CMAKE) --build $(RELEASE) -j $(JOBS)

install: release
	@$(MAKE) --no-print-directory install-built

# The install of the release build as it stands. What it wrote is kept for make uninstall
# apart from CMake's install_manifest.txt, which make package overwrites with the
# package's own paths.
install-built:
	@$(CMAKE) --install $(RELEASE) --strip $(if $(PREFIX),--prefix $(PREFIX))
	@cp $(RELEASE)/install_manifest.txt $(RELEASE)/installed-files.txt

# The files the last make install wrote (DESTDIR included), then the project's own
# directories they leave empty.
uninstall:
	@test -f $(RELEASE)/installed-files.txt || { echo "nothing was installed from $(RELEASE)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f "$$file" && echo "removed $$file"; fi; \
	done <$(RELEASE)/installed-files.txt
	@grep '/doc/scrivlet/README.md$$' $(RELEASE)/installed-files.txt | while IFS= read -r file; do \
	  dir=$$(dirname "$$file"); rmdir "$$dir/examples" "$$dir" 2>/dev/null || true; done
	@rm -f $(RELEASE)/installed-files.txt

package: release
	@cd $(RELEASE) && cpack -G DEB

clean:
	rm -rf build build-*
