# Drives the six build trees. `make run` and `make test` are the two commands of the README.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
ROOT  := $(CURDIR)

IMAGE_TREES := uefi-x64 uefi-ia32
HOST_TREES  := host64 host32 host64-asan host32-asan

.PHONY: all deps images hosts host-tools test run qemu clean fuzz fuzz-targets $(IMAGE_TREES) $(HOST_TREES)

all: images hosts

deps:
	@tools/install-deps
	@tools/fetch-third-party

# The generators the image trees run (strpkg), built for the build machine before any image tree.
build/tools/CMakeCache.txt:
	cmake -S tools -B build/tools >/dev/null
host-tools: build/tools/CMakeCache.txt
	cmake --build build/tools -j$(JOBS)

# The qrcodegen source the image trees compile (unpacked by tools/fetch-third-party, never committed).
QRCODEGEN_SOURCE := build/third_party/qrcodegen/c/qrcodegen.c
$(QRCODEGEN_SOURCE):
	@tools/fetch-third-party

build/uefi-%/CMakeCache.txt: | $(QRCODEGEN_SOURCE)
	cmake -S . -B build/uefi-$* -DQZ_TARGET=uefi-$* -DQZ_UEFI_ARCH=$* -DQZ_HOST_TOOLS_DIR=$(ROOT)/build/tools/bin \
	  -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/cmake/toolchain-uefi.cmake >/dev/null

build/host64/CMakeCache.txt:
	cmake -S . -B build/host64 -DQZ_TARGET=host64 -DQZ_BUILD_ROOT=$(ROOT)/build >/dev/null
build/host32/CMakeCache.txt:
	cmake -S . -B build/host32 -DQZ_TARGET=host32 -DQZ_BUILD_ROOT=$(ROOT)/build >/dev/null
build/host64-asan/CMakeCache.txt:
	cmake -S . -B build/host64-asan -DQZ_TARGET=host64 -DQZ_SANITIZE=ON -DQZ_BUILD_ROOT=$(ROOT)/build >/dev/null
build/host32-asan/CMakeCache.txt:
	cmake -S . -B build/host32-asan -DQZ_TARGET=host32 -DQZ_SANITIZE=ON -DQZ_BUILD_ROOT=$(ROOT)/build >/dev/null

# The fuzz trees: the host trees' sources and sanitizer flags built by clang, every library with
# libFuzzer's coverage hooks (tests/fuzz/CMakeLists.txt). The 32-bit one holds the PEI targets.
FUZZ_ARCHES := host64 host32
FUZZ_FLAGS  := -fsanitize=fuzzer-no-link -fsanitize-coverage-ignorelist=$(ROOT)/tests/fuzz/coverage-ignore.txt
build/fuzz/%/CMakeCache.txt:
	cmake -S . -B build/fuzz/$* -DQZ_TARGET=$* -DQZ_SANITIZE=ON -DQZ_FUZZ=ON -DQZ_BUILD_ROOT=$(ROOT)/build \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_C_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" >/dev/null
fuzz-targets: $(foreach a,$(FUZZ_ARCHES),build/fuzz/$(a)/CMakeCache.txt)
	@for a in $(FUZZ_ARCHES); do cmake --build build/fuzz/$$a -j$(JOBS) --target qz-fuzz-targets || exit 1; done

# Each target for FUZZ_SECONDS (default 300), all at once, corpora kept in build/fuzz/corpus.
FUZZ_SECONDS ?= 300
fuzz: deps fuzz-targets
	@tests/fuzz/run-fuzz --seconds $(FUZZ_SECONDS) build/fuzz

$(IMAGE_TREES) $(HOST_TREES): %: build/%/CMakeCache.txt
	cmake --build build/$@ -j$(JOBS)
$(IMAGE_TREES): host-tools $(QRCODEGEN_SOURCE)

images: $(IMAGE_TREES)
# Host tests read the images, so images come first.
hosts: images
	$(MAKE) $(HOST_TREES)

# Every tree's suite runs even when an earlier one fails, then every fuzz target for 20 s (all at
# once); the target fails at the end.
test: deps all fuzz-targets
	@failed=""; for t in $(HOST_TREES); do \
	  echo "=== ctest $$t"; \
	  (cd build/$$t && ctest --output-on-failure -j$(JOBS)) || failed="$$failed $$t"; \
	done; \
	echo "=== fuzz targets"; \
	tests/fuzz/run-fuzz --seconds 20 build/fuzz || failed="$$failed fuzz"; \
	if [ -n "$$failed" ]; then echo "=== failed suites:$$failed"; exit 1; fi; \
	echo "=== all suites passed"

# Two boots of the board: PEI (cold, then after a power cycle) hands its HOBs to the DXE runner,
# which plays both boots to the OS loader on one NV store and CMOS and ends with the figures.
# BOARD=passwords sets both Setup passwords and types a wrong, then the right power-on password.
BOARD ?= default
run: deps images host64 host32
	@mkdir -p build/run
	@build/host32/platform/host/pei-sim/pei-sim --handoff build/run/pei-handoff.txt
	@build/host64/tests/post/post-sim/post-sim --nv build/run/nv.bin --handoff build/run/pei-handoff.txt --boots 2 \
	  --board $(BOARD) $(if $(FRESH),--fresh)
	@tools/show-images build

# Boots the current images inside OVMF under QEMU for a person to watch: the shell loads the
# shim and every DXE driver, then waits at its prompt (Ctrl-A X quits QEMU).
QEMU_APPS := QzStandardGuidsApp QzImageCheckApp QzProtocolCheckApp QzShimProbeApp
qemu: deps images
	@tools/qemu-run --interactive --out build/qemu/interactive --timeout 3600 \
	  $(addprefix --image ,$(QEMU_APPS)) --load QzShimDxe \
	  $$(for f in build/uefi-x64/dxe/*/*.efi; do printf -- '--load %s ' "$$f"; done)

clean:
	rm -rf build
