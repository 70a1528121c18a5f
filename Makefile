# Quick start: `make run` builds and runs the tool, `make test` builds and runs the suite.
# Each first installs the Debian packages it needs when they are missing: `make run` only what
# building the tool needs, `make test` GoogleTest and the programs the suite drives as well.

TOOL_DEPS  := cmake ninja-build g++ pkg-config git libboost-dev libssl-dev nlohmann-json3-dev \
              libfmt-dev libtomlplusplus-dev libqrcodegen-dev ca-certificates
TEST_LIBS  := libgtest-dev libgmock-dev
TEST_DEPS  := $(TEST_LIBS) iproute2 util-linux openssl python3 openssh-server openssh-client \
              tmux zbar-tools
BENCH_DEPS := hyperfine clang curl python3 iproute2 util-linux
FUZZ_DEPS  := clang libclang-rt-14-dev
LINT_DEPS  := $(TEST_LIBS) clang-format clang-tidy iwyu

SANITIZE ?=
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DVOPSEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD ?= build
endif
ifeq ($(CI),true)
CMAKE_FLAGS += -DVOPSEL_WERROR=ON
endif

ARGS ?= doctor
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test fuzz bench format lint clean

all: build

# $(call install,<packages>) installs those dpkg does not have yet: a ready machine pays one query.
define install
@missing=$$(installed=$$(dpkg-query -W -f='$${db:Status-Abbrev} $${Package}\n' $(1) 2>/dev/null | \
    awk '$$1 == "ii" { print $$2 }'); \
  for p in $(1); do echo "$$installed" | grep -qx "$$p" || echo $$p; done); \
if [ -n "$$missing" ]; then \
  echo "Installing:" $$missing; \
  $(SUDO) apt-get update -qq && \
  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
fi
endef

# Configures once; afterwards the build itself re-runs CMake when a CMakeLists.txt changes.
define configure_once
@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
endef

# Configures when the folder has no suite yet, also when it was configured before GoogleTest
# was installed (`make run` first).
define configure_suite
@[ -f $(BUILD)/tests/CTestTestfile.cmake ] || cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
endef

deps:
	$(call install,$(TOOL_DEPS) $(TEST_DEPS) $(EXTRA_DEPS))

configure:
	$(call install,$(TOOL_DEPS) $(TEST_LIBS))
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

# Everything: the tool, the suite, the fuzz targets' replay programs.
build:
	$(call install,$(TOOL_DEPS) $(TEST_LIBS))
	$(configure_suite)
	cmake --build $(BUILD) -j $(JOBS)

# Run again and again while working: Ninja straight away, without cmake --build's own start.
run:
	$(call install,$(TOOL_DEPS))
	$(configure_once)
	ninja -C $(BUILD) -j $(JOBS) vopsel
	./$(BUILD)/vopsel $(ARGS)

test:
	$(call install,$(TOOL_DEPS) $(TEST_DEPS))
	$(configure_suite)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets, built with clang in their own folder.
fuzz:
	$(call install,$(TOOL_DEPS) $(FUZZ_DEPS))
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOPSEL_FUZZ=ON -DVOPSEL_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do echo "== $$f"; $$f -max_total_time=$${FUZZ_SECONDS:-20} \
	  -artifact_prefix=build-fuzz/ || exit 1; done

# The benchmarks run the tool and link three of its libraries, which the tool's build makes.
bench:
	$(call install,$(TOOL_DEPS) $(BENCH_DEPS))
	$(configure_once)
	cmake --build $(BUILD) -j $(JOBS) --target vopsel
	@for b in bench/*.sh; do echo "== $$b"; BUILD=$(BUILD) bash $$b || exit 1; done

SOURCES = find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.c'

format:
	$(SOURCES) | xargs clang-format -i

# Fails on any finding: names in comments that the code no longer has (.ci/stale_names.py),
# the sources as clang-format writes them, clang-tidy's checks (.clang-tidy) on src/ and
# tests/, then an #include under src/ that nothing in its file uses, as include-what-you-use
# finds it (with the mappings of .iwyu.imp); the last two read the build's compile database,
# which the suite must be configured into. Compiler warnings are the build's business (clang's
# differ from g++'s, and CI builds with -Werror).
lint:
	$(call install,$(TOOL_DEPS) $(LINT_DEPS))
	$(configure_suite)
	python3 .ci/stale_names.py
	$(SOURCES) | xargs clang-format --dry-run --Werror
	run-clang-tidy -quiet -j $(JOBS) -p $(BUILD) -extra-arg=-Wno-everything '/(src|tests)/' >$(BUILD)/lint.log 2>&1 || \
	  { grep -E '(error|warning):' $(BUILD)/lint.log | sort -u; exit 1; }
	iwyu_tool -j $(JOBS) -p $(BUILD) src -- -Xiwyu --mapping_file=$(CURDIR)/.iwyu.imp \
	  -Xiwyu --no_fwd_decls -Xiwyu --no_comments >$(BUILD)/iwyu.log 2>&1 || \
	  { grep -E ': (fatal )?error:|Assertion' $(BUILD)/iwyu.log | sort -u; exit 1; }
	awk '/ should remove these lines:$$/ { file = $$1; next } /^$$/ { file = "" } \
	  file != "" && /^- / { print file ": remove " substr($$0, 3); bad = 1 } \
	  / (fatal )?error: / { print; bad = 1 } END { exit bad }' $(BUILD)/iwyu.log

clean:
	rm -rf build build-sanitize build-fuzz
