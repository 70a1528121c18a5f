# Quick start: `make run` builds and runs the tool, `make test` builds and runs the suite.
# Both first install the Debian packages the build needs when they are missing.

BUILD_DEPS := cmake ninja-build g++ pkg-config git libboost-dev libssl-dev nlohmann-json3-dev \
              libfmt-dev libgtest-dev libgmock-dev libtomlplusplus-dev libqrcodegen-dev \
              ca-certificates
TEST_DEPS  := iproute2 util-linux openssl python3 openssh-server openssh-client tmux zbar-tools
BENCH_DEPS := hyperfine clang curl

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

.PHONY: all deps configure build run test fuzz bench format clean

all: build

# Installs only what dpkg does not already have, so a ready machine pays one dpkg query.
deps:
	@missing=$$(for p in $(BUILD_DEPS) $(TEST_DEPS) $(EXTRA_DEPS); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; \
	  done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vopsel $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer targets, built with clang in their own folder.
fuzz:
	$(MAKE) deps EXTRA_DEPS="clang libclang-rt-14-dev"
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVOPSEL_FUZZ=ON -DVOPSEL_TESTS=OFF \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do echo "== $$f"; $$f -max_total_time=$${FUZZ_SECONDS:-20} \
	  -artifact_prefix=build-fuzz/ || exit 1; done

bench: build
	$(MAKE) deps EXTRA_DEPS="$(BENCH_DEPS)"
	@for b in bench/*.sh; do echo "== $$b"; BUILD=$(BUILD) bash $$b || exit 1; done

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.hpp' -o -name '*.c' | xargs clang-format -i

clean:
	rm -rf build build-sanitize build-fuzz
