# Two commands on a fresh Debian 12 machine: `make run` and `make test`.
JOBS      ?= $(shell nproc)
SANITIZE  ?= 0
BUILD     ?= $(if $(filter 1,$(SANITIZE)),build-asan,build)
BUILDTYPE ?= $(if $(filter 1,$(SANITIZE)),Debug,RelWithDebInfo)
FUZZ_SECONDS ?= 60
# Which fuzz targets `make fuzz` runs (e.g. FUZZ_TARGETS=fuzz_binmessage).
FUZZ_TARGETS ?= fuzz_*
CTEST_ARGS ?=

.PHONY: all deps configure build run test bench fuzz format clean

all: build

deps:
	@tools/deps.sh

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILDTYPE) -DCORVANE_SANITIZE=$(SANITIZE)

configure: $(BUILD)/CMakeCache.txt

build: deps configure
	cmake --build $(BUILD) -j $(JOBS)

# Alice and Bob on two private test hosts, both on this display (tools/run-pair.sh).
run: build
	tools/run-pair.sh $(BUILD)/app/corvane

# Sanitized runs leave the leaks of system libraries (font and D-Bus caches) out of the reports.
# g++ 12's sanitizer runtime misreads glibc's dynamic TLS blocks and its leak check can crash on
# them at exit ("Tracer caught signal 11" after "DTLS n at ..."): it keeps no record of those blocks.
LSAN_ENV := $(if $(filter 1,$(SANITIZE)),LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan-system.supp \
              ASAN_OPTIONS=intercept_tls_get_addr=0)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen $(LSAN_ENV) ../tools/sandbox.sh ctest --output-on-failure -j $(JOBS) --timeout 300 $(CTEST_ARGS)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target benches
	for b in build-bench/bench/bench_*; do tools/sandbox.sh $$b; done

# libFuzzer targets (clang), side by side on one core each; each runs FUZZ_SECONDS, logs and
# findings land in fuzz-out/, and the last lines of every log are shown at the end.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	mkdir -p fuzz-out
	rc=0; pids=; for f in $(addprefix build-fuzz/fuzz/,$(FUZZ_TARGETS)); do n=$$(basename $$f); mkdir -p fuzz-out/$$n fuzz/corpus/$$n; \
	  tools/sandbox.sh $$f -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=fuzz-out/$$n/ fuzz-out/$$n fuzz/corpus/$$n \
	    > fuzz-out/$$n.log 2>&1 & pids="$$pids $$!"; done; \
	for p in $$pids; do wait $$p || rc=1; done; \
	for l in fuzz-out/*.log; do echo "== $$l"; grep -E '^#[0-9]+' $$l | tail -1; grep -E 'Done|ERROR|SUMMARY' $$l; done; exit $$rc

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-asan build-bench build-fuzz
