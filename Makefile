# The two commands: `make run` builds and starts the launcher, `make test` builds and runs every
# test. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_COMPRESS := 1

.PHONY: run test build deps configure bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/src/orvane-launcher $(ARGS)

test: build
	@scripts/run-tests $(BUILD_DIR)

bench: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DORVANE_BUILD_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@scripts/run-bench $(BUILD_DIR)

clean:
	@rm -rf $(BUILD_DIR)
