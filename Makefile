# make run   - install what is missing, build, and print the report under Wine
# make test  - install what is missing, build, check the layering, and run every test under Wine
# make bench - install what is missing, build, and print the benchmark's figures
# make build - build only;  BUILD=dir picks another build folder;  T=regex runs only matching tests
#              BENCH_ROUNDS=N rounds of whole programs, BENCH_ARGS="--reads 5000 ..." other counts

BUILD      ?= build
BUILD_ABS  := $(abspath $(BUILD))
JOBS       ?= $(shell nproc)
WINE       := /usr/lib/wine/wine64
WINESERVER := /usr/lib/wine/wineserver64
# Wine maps Windows file names to Unix names through the Unix locale: C.UTF-8 is on every
# Debian system, and without a UTF-8 locale names such as "é" or "€" cannot be made.
WINE_ENV   := LC_ALL=C.UTF-8 WINEPREFIX=$(BUILD_ABS)/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every program that run, test and bench use beyond a minimal system: python3 runs the
# layering check (tools/check-layers); sh, date and sha1sum, which bench/run uses, are there.
# wine64-preloader reserves the addresses Windows programs expect (the shared user data page
# at 0x7ffe0000 among them) before Linux maps anything: without it, a program whose heap
# Linux happened to place over that page ends at start-up, with no output, as "failed to map
# the shared user data" (about one start in 5,000, so a test run now and then).
PACKAGES   := g++-mingw-w64-x86-64-posix wine64 wine64-preloader googletest cmake ninja-build python3

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y --no-install-recommends $$missing; \
	fi

# One optimised build, -O2 -g with asserts kept (CMakeLists.txt sets the flags), for running,
# testing and measuring alike. The build type is given here, so a change of this file
# configures the folder again: a folder configured before with another type takes this one.
# CMake leaves build.ninja alone when its text stays the same, hence the touch.
$(BUILD_ABS)/build.ninja: CMakeLists.txt cmake/mingw-w64-x86_64.cmake Makefile
	cmake -S . -B $(BUILD_ABS) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
	@touch $@

configure: deps $(BUILD_ABS)/build.ninja

build: configure
	cmake --build $(BUILD_ABS) -j $(JOBS)

# A new Wine prefix is made up front and its start-up allowed to finish (wineserver -w), so
# that no test waits on it. The wine server is then started once, kept for the whole run and
# stopped afterwards (WINE_DOWN). hold_desktop.exe, started next with its output on /dev/null,
# starts Wine's own services and desktop process and keeps the desktop up for the whole run
# (Wine ends it once no program uses it). Whichever process starts them hands them its
# descriptors: a service or desktop holding a test's output pipe would keep CTest waiting on
# that test until its time limit, and a test that needs the desktop (WMI does) would wait for
# it to start. The run goes on once the holder's marker says that the desktop answers, or
# after 30 seconds without it, with a warning.
DESKTOP_UP := $(BUILD_ABS)/desktop.up
WINE_UP = { [ -f $(BUILD_ABS)/wineprefix/system.reg ] || { \
	  $(WINE_ENV) $(WINE) wineboot -i </dev/null >/dev/null 2>&1; \
	  $(WINE_ENV) $(WINESERVER) -w; }; }; \
	$(WINE_ENV) $(WINESERVER) -p </dev/null >/dev/null 2>&1; \
	rm -f $(DESKTOP_UP); \
	$(WINE_ENV) $(WINE) $(BUILD_ABS)/hold_desktop.exe 'Z:$(DESKTOP_UP)' </dev/null >/dev/null 2>&1 & \
	holder=$$!; waits=0; \
	while [ ! -f $(DESKTOP_UP) ] && kill -0 $$holder 2>/dev/null && [ $$waits -lt 600 ]; do \
	  sleep 0.05; waits=$$((waits + 1)); done; \
	[ -f $(DESKTOP_UP) ] || echo "warning: Wine's desktop process did not start" >&2
WINE_DOWN = $(WINE_ENV) $(WINESERVER) -k </dev/null >/dev/null 2>&1; rm -f $(DESKTOP_UP)

run: build
	@$(WINE_UP); \
	$(WINE_ENV) $(WINE) $(BUILD_ABS)/hostid.exe; rc=$$?; \
	$(WINE_DOWN); exit $$rc

# The layering check reads the order in the README's Layout section, the built objects'
# symbols and the sources' #include lines; a call or include against the order, or a circle
# of calls between the files of one folder that the check does not list, fails the run
# before any test starts.
test: build
	@tools/check-layers --build $(BUILD_ABS)
	@$(WINE_UP); \
	$(WINE_ENV) ctest --test-dir $(BUILD_ABS) -j $(JOBS) --output-on-failure --no-tests=error \
	  $(if $(T),-R '$(T)') </dev/null; rc=$$?; \
	$(WINE_DOWN); exit $$rc

# The benchmark: bench/run times whole programs and sha1sum on this side of Wine and hands
# the times to bench.exe, which times the library's calls and prints every figure.
BENCH_ROUNDS ?= 25
bench: build
	@$(WINE_UP); \
	$(WINE_ENV) WINE=$(WINE) ROUNDS=$(BENCH_ROUNDS) sh bench/run $(BUILD_ABS) $(BENCH_ARGS); \
	rc=$$?; $(WINE_DOWN); exit $$rc

clean:
	rm -rf $(BUILD_ABS)
