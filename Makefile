# J8: `make run` sets up, builds the program with what it starts (the engine
# library, the text-extraction and tray programs) and starts it; `make test`
# sets up, builds everything else too and runs every test.
JOBS ?= $(shell nproc)
# Tests run headless; `make run` keeps the desktop's display (the program
# itself goes headless when there is none).
test test-asan test-tsan: export QT_QPA_PLATFORM = offscreen

.PHONY: all deps configure build program dist run test test-asan test-tsan fuzz-build fuzz-short fuzz bench clean format

all: build

deps:
	@tools/install-packages.sh

configure: deps
	@cmake --preset default >/dev/null

build: configure
	@cmake --build --preset default -j $(JOBS)

# Only the program and the files it needs beside it (no tests, no benchmarks).
program: configure
	@cmake --build --preset default -j $(JOBS) --target j8

# The installer file build/dist/j8-install (README, "Installing").
dist: configure
	@cmake --build --preset default -j $(JOBS) --target dist

# The program's normal ends (README, "Exit status"): a normal end, a restart
# or hand-over, a request handed to the running copy, a cancelled
# installation and a log-off are no failure of `make run`.
RUN_OK_STATUSES := 0 64 66 67 68 71

run: program
	@if [ -x build/bin/j8 ]; then \
	  status=0; build/bin/j8 $(ARGS) || status=$$?; \
	  case " $(RUN_OK_STATUSES) " in *" $$status "*) ;; \
	  *) echo "build/bin/j8 ended with status $$status (see the README's exit status table)."; exit $$status;; esac; \
	else echo "The program build/bin/j8 is not there yet: only the libraries and tests are built."; fi

test: build
	@ctest --preset default -j $(JOBS)

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp \
	  ctest --preset asan -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz-short

# The fuzz targets (libFuzzer, clang, ASan and UBSan) in build-fuzz/, apart
# from the other builds. `make fuzz-short` runs each a few seconds over its
# seeds (CI, through test-asan); `make fuzz` runs each FUZZ_SECONDS (600) at
# once, FUZZ_JOBS at a time, and prints the inputs each one ran.
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 4
fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

fuzz-short: fuzz-build
	@ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp ctest --preset fuzz -j $(JOBS)

fuzz: fuzz-build
	@ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp \
	  tools/run-fuzz.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS) -L tsan

bench: build
	@for b in build/bin/*_bench; do [ -x "$$b" ] && "$$b" --benchmark_min_time=0.2 || exit 1; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan build-fuzz
