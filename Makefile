# The two set-up commands are `make run` and `make test`; both install what is missing first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
WERROR := $(if $(CI),ON,OFF)
FUZZ_SECONDS ?= 300

.PHONY: all deps configure build run test test-build bench bench-many fuzz fuzz-build fuzz-smoke install package clean

all: build

deps:
	@./scripts/install-deps.sh

# build/ holds the programs and what they install; tests and benchmarks have trees of their own.
configure: deps
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEN_WERROR=$(WERROR) \
	  -DQUORLEN_TESTS=OFF -DQUORLEN_BENCHMARKS=OFF

build: configure
	cmake --build build -j $(JOBS)

# The desktop program and the libraries it loads, nothing else.
run: configure
	cmake --build build -j $(JOBS) --target quorlen
	@./scripts/run-app.sh build

test-build: deps
	cmake -S . -B build-test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORLEN_SANITIZE=ON \
	  -DQUORLEN_BENCHMARKS=OFF -DQUORLEN_WERROR=$(WERROR)
	cmake --build build-test -j $(JOBS)

# With 6 cores or more, the fuzz build (2 jobs) and its short run go on beside the test run,
# which leaves cores idle while its tests wait on processes and sockets; their output follows the
# tests'. With fewer they come after it, so the tests' own deadlines are not squeezed.
test: test-build
	@if [ $$(nproc) -lt 6 ]; then ./scripts/run-tests.sh build-test && $(MAKE) --no-print-directory fuzz-smoke; exit; fi; \
	  mkdir -p build-fuzz; \
	  $(MAKE) --no-print-directory fuzz-smoke JOBS=2 >build-fuzz/smoke.log 2>&1 & fuzz=$$!; \
	  status=0; ./scripts/run-tests.sh build-test || status=$$?; \
	  fuzz_status=0; wait $$fuzz || fuzz_status=$$?; \
	  echo "== make fuzz-smoke (build-fuzz/smoke.log)"; \
	  if [ $$fuzz_status -eq 0 ]; then grep -E ': .* runs, no failure$$' build-fuzz/smoke.log; \
	  else tail -n 60 build-fuzz/smoke.log; fi; \
	  [ $$status -eq 0 ] && [ $$fuzz_status -eq 0 ]

bench: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS)
	./scripts/run-benchmarks.sh build-bench

# One command on 200 loopback servers against parallel-ssh, pdsh and ansible (root: it starts sshd
# with a test user, and installs those three for the comparison only).
bench-many: deps
	cmake -S . -B build-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-bench -j $(JOBS) --target quorlen-table quorlen_table_server many_servers_app_benchmark
	./scripts/run-many-servers-benchmark.sh build-bench

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUORLEN_FUZZ=ON -DQUORLEN_PARSING_ONLY=ON
	cmake --build build-fuzz -j $(JOBS) --target parser_fuzz table_output_fuzz value_order_fuzz aligned_reader_fuzz

fuzz: fuzz-build
	./scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The short run that `make test` ends with.
fuzz-smoke: fuzz-build
	./scripts/run-fuzz.sh build-fuzz 20

install: build
	cmake --install build --prefix $(or $(PREFIX),$(HOME)/.local)

# The Debian package, in build-package/packages/.
package: deps
	./scripts/build-package.sh build-package $(JOBS)

clean:
	rm -rf build build-test build-bench build-fuzz build-package
