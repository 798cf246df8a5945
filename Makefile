# The two commands: `make run` builds and starts the launcher, `make test` builds and runs every
# test. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/ccache
export CCACHE_COMPRESS := 1
# The precompiled headers are built at the start of every build: ccache may take units that use
# them (and the headers themselves) from its cache although the header files are new.
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
# A hit still hashes every header a unit read, the 100 MB precompiled one included: keep the
# hashes of files that did not change.
export CCACHE_INODECACHE := true

.PHONY: run test build deps configure bench clean package
.PHONY: fuzz sandbox

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/src/orvane-launcher $(ARGS)

test: build
	@JOBS=$(JOBS) scripts/run-tests $(BUILD_DIR)

# The Debian package build/orvane-launcher_<version>_amd64.deb: a Release build of its own in
# $(BUILD_DIR)/release, recording the package type "deb", then its checks (scripts/make-package).
package: deps
	@scripts/make-package $(BUILD_DIR) $(JOBS)

bench:
	@scripts/install-deps --bench
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DORVANE_BUILD_BENCH=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	@scripts/run-bench $(BUILD_DIR)

# The Zucchini applier, the binary VDF reader, then the URL readers with the deep-link
# classifier, under libFuzzer with ASan and UBSan for FUZZ_SECONDS each; not part of `make test`.
# Their own build folders and compiler (clang 16); findings land in $(FUZZ_DIR)/findings/,
# $(FUZZ_DIR)/vdf-findings/ and $(FUZZ_DIR)/link-findings/.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 300
fuzz:
	@scripts/install-deps --fuzz
	@cmake -S libs/platform/delta/fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/findings
	@$(FUZZ_DIR)/zucchini_fuzz_seeds $(FUZZ_DIR)/corpus
	@$(FUZZ_DIR)/zucchini_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	  -artifact_prefix=$(FUZZ_DIR)/findings/ $(FUZZ_DIR)/corpus
	@cmake -S libs/launcher-core/vdf/fuzz -B $(FUZZ_DIR)/vdf -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(FUZZ_DIR)/vdf -j $(JOBS)
	@mkdir -p $(FUZZ_DIR)/vdf-corpus $(FUZZ_DIR)/vdf-findings
	@cp libs/launcher-core/vdf/fuzz/seeds/* $(FUZZ_DIR)/vdf-corpus/
	@$(FUZZ_DIR)/vdf/vdf_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	  -artifact_prefix=$(FUZZ_DIR)/vdf-findings/ $(FUZZ_DIR)/vdf-corpus
	@cmake -S src/deep_links/fuzz -B $(FUZZ_DIR)/link -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(FUZZ_DIR)/link -j $(JOBS)
	@mkdir -p $(FUZZ_DIR)/link-corpus $(FUZZ_DIR)/link-findings
	@cp src/deep_links/fuzz/seeds/* $(FUZZ_DIR)/link-corpus/
	@$(FUZZ_DIR)/link/link_fuzz -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 \
	  -artifact_prefix=$(FUZZ_DIR)/link-findings/ $(FUZZ_DIR)/link-corpus

# The local sandbox store (two small games on loopback fakes of the store API and CDN, and a small
# package registry that the launcher's Create area uses) and a
# launcher started against it, with a home inside the sandbox's temporary folder and a session
# bus of its own with a keyring of its own, so that the user's files, keyring and running
# launcher are left alone. Ctrl-C ends both and removes the folder. SANDBOX_ARGS go to the
# sandbox (--latency-ms N, --dir DIR).
SANDBOX_ARGS ?=
sandbox: build
	@scripts/bus-session --quiet-bus $(BUILD_DIR)/tests/sandbox/orvane-sandbox $(SANDBOX_ARGS) \
	  --keyring --launch $(BUILD_DIR)/src/orvane-launcher

clean:
	@rm -rf $(BUILD_DIR)
