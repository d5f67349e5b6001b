# The two commands of the README, and the rest of the developer's tasks.
#   make check   install what is missing, build, run every test (plain and
#                under AddressSanitizer + UndefinedBehaviorSanitizer)
#   make demo    the same set-up, then the monitor against the simulated TNC
JOBS ?= $(shell nproc)
BUILD ?= build
SAN_BUILD ?= build-san
PREFIX ?= /usr/local
CTEST_FLAGS ?= --output-on-failure -j $(JOBS) --timeout 300

.PHONY: all deps build check test test-san fuzz-smoke demo install deb bench fuzz soak tlf-check format clean

all: build

deps:
	@sh tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) $(CTEST_FLAGS)

test-san: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DZEQ_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SAN_BUILD) $(CTEST_FLAGS)

check: test test-san fuzz-smoke

# Each fuzz target for a few seconds: part of check. `make fuzz` runs longer.
fuzz-smoke: deps
	@if [ -f tools/fuzz.sh ]; then FUZZ_SECONDS=$${FUZZ_SECONDS:-8} sh tools/fuzz.sh; fi

fuzz: deps
	FUZZ_SECONDS=$${FUZZ_SECONDS:-300} sh tools/fuzz.sh

bench: build
	sh tools/bench.sh $(BUILD)

soak: build
	sh tools/soak.sh $(BUILD)

# Tlf in a tmux pane against the monitor's spot feed (needs tlf and tmux).
tlf-check: build
	sh tools/tlf-check.sh $(BUILD)

# Only what the demo runs is built: the two programs and the simulated TNC.
demo: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BUILD) -j $(JOBS) --target zeq-mon zeq-cfg tnc-sim
	sh tools/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(SAN_BUILD)

deb: build
	cd $(BUILD) && cpack -G DEB
