# Front door of the project. `make` builds, `make test` builds and runs the tests,
# `make sanitize` does the same with AddressSanitizer and UndefinedBehaviorSanitizer.

BUILD_DIR    := build
SANITIZE_DIR := build-sanitize
FUZZ_DIR     := build-fuzz
JOBS         := $(shell nproc 2>/dev/null || echo 2)

# Debian packages the build and the tests need.
DEBIAN_PACKAGES := cmake g++ make pkg-config libbz2-dev libssl-dev libgtest-dev libgmock-dev \
                   libbenchmark-dev libdivsufsort-dev bsdiff gdb clang-14 libclang-rt-14-dev llvm-14

# Sanitizer reports name functions, files and lines only with llvm-symbolizer (llvm-14 brings it;
# clang comes without it when recommended packages are left out).
SYMBOLIZER := ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

.PHONY: build deps test sanitize fuzz bench demo clean crash-states

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs only what is missing, so it does nothing on a machine that has everything.
# sudo drops the caller's environment, so DEBIAN_FRONTEND goes through env on its command line.
deps:
	@missing=""; \
	for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" -eq 0 ]; then sudo=""; \
	  elif command -v sudo >/dev/null; then sudo="sudo"; \
	  else echo "installing needs root: as root, run apt-get install$$missing (or install sudo)" >&2; exit 1; fi; \
	  $$sudo apt-get update && \
	  $$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

# ctest shows a skipped test without its reason; show-skip-reasons.sh prints them after the run.
SKIP_REASONS := sh $(CURDIR)/tests/show-skip-reasons.sh

test: build
	cd $(BUILD_DIR) && { ctest --output-on-failure -j $(JOBS); status=$$?; $(SKIP_REASONS) .; exit $$status; }

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANTA_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && \
	  $(SYMBOLIZER) ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS); status=$$?; $(SKIP_REASONS) .; exit $$status

# Every fuzz target for FUZZ_SECONDS, one after the other, from seeds that the project's own
# writers make. What a target finds lands in $(FUZZ_DIR)/crashes/ and fails the run; what it
# learns stays in $(FUZZ_DIR)/corpus/ for the next run. Allocations above 64 MB fail (the
# code handles that) rather than being made: the sanitizer's bookkeeping of a buffer of
# hundreds of MB takes seconds and would pass for a hang. The targets' standard output is
# closed (-close_fd_mask=1): the code under test prints its messages for every input, while
# libFuzzer reports on standard error.
FUZZ_SECONDS := 180
FUZZ_KINDS   := package delta archive version roundtrip
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 -DORVANTA_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target make_fuzz_seeds patcher $(addprefix fuzz_,$(FUZZ_KINDS))
	$(FUZZ_DIR)/bin/make_fuzz_seeds $(FUZZ_DIR)/bin/patcher $(FUZZ_DIR)/seeds
	mkdir -p $(FUZZ_DIR)/crashes
	for kind in $(FUZZ_KINDS); do \
	  mkdir -p $(FUZZ_DIR)/corpus/$$kind && \
	  $(SYMBOLIZER) ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=64 \
	  $(FUZZ_DIR)/bin/fuzz_$$kind -max_total_time=$(FUZZ_SECONDS) -timeout=30 -print_final_stats=1 -close_fd_mask=1 \
	    -artifact_prefix=$(FUZZ_DIR)/crashes/$$kind- $(FUZZ_DIR)/corpus/$$kind $(FUZZ_DIR)/seeds/$$kind \
	    || exit 1; \
	done

# Every disk state a crash (a power cut) may leave during an update, checked for recovery: see
# the README's section on durability. CRASH_STATES_FLAGS=--quick checks fewer variants per point.
CRASH_STATES_FLAGS :=
crash-states: build
	$(BUILD_DIR)/bin/crash_state_explorer --out $(BUILD_DIR)/crash-states $(CRASH_STATES_FLAGS)

# The main job, shown end to end: a sample client at 1.0.1 and 1.0.2, a patcher made by
# mkpatch, and the patcher run unattended on a copy of 1.0.1, which then equals 1.0.2. Then
# the product: the Windows patcher from the same trees, run the same way under Wine, and a
# screenshot of its window (tools/demo-windows.sh).
DEMO_DIR := $(BUILD_DIR)/demo
# Only what the demo shows is built (not the tests, benchmarks or fuzz targets), so that a fresh
# machine sees the update soon.
DEMO_TARGETS := patcher mkpatch make_demo_client
DEMO_WINDOWS_TARGETS := patcher dialog_driver
demo: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(DEMO_TARGETS)
	$(BUILD_DIR)/bin/make_demo_client $(DEMO_DIR)
	$(BUILD_DIR)/bin/mkpatch --old $(DEMO_DIR)/1.0.1 --new $(DEMO_DIR)/1.0.2 -o $(DEMO_DIR)/out --verify
	rm -rf $(DEMO_DIR)/client && cp -a $(DEMO_DIR)/1.0.1 $(DEMO_DIR)/client
	$(DEMO_DIR)/out/Orvanta_1.0.1_1.0.2.run --dir=$(DEMO_DIR)/client --install < /dev/null
	diff -r -x Orvanta.patch.log $(DEMO_DIR)/client $(DEMO_DIR)/1.0.2
	@echo "demo: $(DEMO_DIR)/client now equals $(DEMO_DIR)/1.0.2, and the update left its log:"
	@find $(DEMO_DIR)/client -name Orvanta.patch.log -exec cat {} +
	@$(MAKE) --no-print-directory windows-demo-build $(WINE_PREFIX)/system.reg
	$(WINE_ENV) sh -c 'exec bash tools/demo-windows.sh $(CURDIR)/$(BUILD_DIR)/bin/mkpatch \
	  $(CURDIR)/$(WINDOWS_DIR)/bin $(CURDIR)/$(DEMO_DIR)'

# Speed and memory figures (not part of the tests): see benchmarks/.
bench: build
	$(BUILD_DIR)/bin/delta_benchmark
	$(BUILD_DIR)/bin/archive_benchmark
	$(BUILD_DIR)/bin/archive_benchmark --members 100000
	$(BUILD_DIR)/bin/update_benchmark
	$(BUILD_DIR)/bin/delta_writer_benchmark
	$(BUILD_DIR)/bin/whole_run_benchmark
	$(BUILD_DIR)/bin/mkpatch_benchmark

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR)

# --- Windows patcher: cross-built with mingw-w64, tested under Wine ----------------------------
# Kept out of `deps` so that `make test` alone never pulls in the cross compiler or Wine.
# The host build comes first: its mkpatch makes the patchers that the Windows tests run.
WINDOWS_DIR := build-win
# imagemagick: the dialog's artwork, drawn at build time. xvfb, fonts-wine (the dialog font and the
# title bar's buttons), fonts-wqy-microhei and locales: the dialog tests under Wine, with the
# Chinese texts rendered, and their screenshots. osslsigncode and openssl: the test of a signed patcher.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 dpkg-dev googletest \
                    imagemagick xvfb fonts-wine fonts-wqy-microhei locales osslsigncode openssl
WINE_PREFIX := $(CURDIR)/$(WINDOWS_DIR)/wineprefix
# The build's own Wine prefix, quiet, without the Mono and Gecko installers, with UTF-8 file names.
WINE_ENV := WINEPREFIX=$(WINE_PREFIX) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8

.PHONY: windows-deps windows windows-demo-build test-windows wine-locales

windows-deps: deps
	@$(MAKE) --no-print-directory deps DEBIAN_PACKAGES="$(WINDOWS_PACKAGES)"
	@for l in $(WINE_LOCALES); do \
	  locale -a 2>/dev/null | grep -qix "$$(echo $$l | sed 's/UTF-8/utf-\\?8/')" || missing=1; \
	done; [ -z "$${missing:-}" ] || $(MAKE) --no-print-directory wine-locales

# The display languages the tests run the Windows programs in: Simplified Chinese (code page 936),
# English (1252), Traditional Chinese (950) and Japanese (932). Wine takes its code pages, and the
# character set of the host's file names, from the locale, which must be generated: in a locale
# that is not, the C library falls back to ASCII and Wine can name no file with a Chinese name.
WINE_LOCALES := zh_CN.UTF-8 en_US.UTF-8 zh_TW.UTF-8 ja_JP.UTF-8
wine-locales:
	@if [ "$$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi; \
	for l in $(WINE_LOCALES); do \
	  $$sudo sed -i "s/^# *$$l UTF-8/$$l UTF-8/" /etc/locale.gen || exit 1; \
	done; \
	$$sudo locale-gen

windows: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The demo's part of it: the patcher stub and the program that reads its window.
windows-demo-build: windows-deps
	cmake -S . -B $(WINDOWS_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS_DIR) -j $(JOBS) --target $(DEMO_WINDOWS_TARGETS)

# The speed figures time the Windows program under Wine too (whole_run_benchmark's windows-
# cases): it needs the Windows build and its Wine prefix.
bench: windows $(WINE_PREFIX)/system.reg

# Made once per build directory.
$(WINE_PREFIX)/system.reg:
	mkdir -p $(WINE_PREFIX)
	$(WINE_ENV) /usr/lib/wine/wine64 wineboot --init
	$(WINE_ENV) /usr/lib/wine/wineserver --wait

# The Windows suites have no bsdiff: the host run of the suites that make real patches keeps
# them as fixtures, which the Windows run reads through Wine's drive Z:.
DELTA_FIXTURES := $(CURDIR)/$(WINDOWS_DIR)/delta-fixtures

# The host run first, which keeps the fixtures; then the tests under Wine, in one Wine session
# with an X server of its own that end however the tests end (tests/windows/run-wine-tests.sh):
# the Windows ctest suites, the end-to-end tests and the dialog tests, whose screenshots land in
# $(SCREENS_DIR).
SCREENS_DIR := $(CURDIR)/$(WINDOWS_DIR)/screens
test-windows: windows build $(WINE_PREFIX)/system.reg
	ORVANTA_DELTA_FIXTURES=$(DELTA_FIXTURES) $(BUILD_DIR)/bin/orvanta_tests \
	  --gtest_filter='DatArchiveTest.*:PatchWorkerTest.*' --gtest_brief=1
	$(WINE_ENV) bash tests/windows/run-wine-tests.sh $(BUILD_DIR) $(WINDOWS_DIR) $(DELTA_FIXTURES) \
	  $(SCREENS_DIR) $(JOBS)
