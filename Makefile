# The commands of the README: `make test`, `make run`, `make server` and
# `make install`.
BUILD ?= build
JOBS ?= $(shell nproc)

# The make targets are what CI runs, so warnings stop them; a plain
# `cmake -S . -B build` leaves MV_WERROR off for local work.
WERROR ?= ON

.PHONY: setup configure build test run server install sanitize tsan clang clang-check clean format

# The machine's own tools (CMake and its probes, the compilers, localedef,
# clang's check) run with the system's temporary folder; the caller's TMPDIR
# is for our programs and tests (CI's lies below a folder named in several
# scripts with an apostrophe). CMake, for one, learns the system's library
# folders (the multiarch one) from the compiler's own link line, which names
# its temporary files: a quote in TMPDIR makes it lose them, and then no
# library is found; and Ninja runs CMake again when a CMake file changed.
PLAIN = env TMPDIR=/tmp

# Runs a cmake configuration quietly: its output is shown when it fails or
# warns, so a missing library or suite is never lost in the noise.
CONFIGURE = $(PLAIN) sh -c 'out=$$("$$@" 2>&1); rc=$$?; \
	if [ $$rc -ne 0 ] || printf "%s" "$$out" | grep -q "CMake Warning"; then printf "%s\n" "$$out"; fi; \
	exit $$rc' configure

setup:
	@bash scripts/setup

# A configured build folder is configured again only when asked for other
# settings: Ninja's own rule reruns CMake when a CMake file changes, so an
# up-to-date `make run` starts without a configuration of a few seconds.
configure: setup
	@if [ -f $(BUILD)/build.ninja ] && grep -qx 'MV_WERROR:BOOL=$(WERROR)' $(BUILD)/CMakeCache.txt 2>/dev/null; then :; else \
		$(CONFIGURE) cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_WERROR=$(WERROR); fi

build: configure
	@$(PLAIN) cmake --build $(BUILD) -j $(JOBS)

# The tests that need a Firebird server start one of their own from the
# installed package (tests/support/FirebirdServer.h); MV_FIREBIRD_SERVER=off
# leaves them out.
test: build
	@$(PLAIN) python3 scripts/clang-check --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The lock annotations checked by clang over the units that use them, with
# the flags of the build above: a syntax-only pass, no second build.
clang-check: configure
	@$(PLAIN) python3 scripts/clang-check --build $(BUILD) -j $(JOBS)

# The suite: QXDBServer on 127.0.0.1 (started in the background unless one
# already serves its data folder, and stopped again when Mervantis ends),
# then Mervantis against it. Without a display the server runs alone in the
# foreground. The server's data folder is $XDG_DATA_HOME/Velocast/
# (~/.local/share/Velocast/) unless DATA=<folder> names another.
DATA ?=
run: configure
	@$(PLAIN) cmake --build $(BUILD) -j $(JOBS) --target QXDBServer Mervantis logreader
	@bash scripts/run $(BUILD) $(DATA)

# QXDBServer alone in the foreground on 127.0.0.1; Ctrl-C stops it.
server: configure
	@$(PLAIN) cmake --build $(BUILD) -j $(JOBS) --target QXDBServer logreader
	@$(BUILD)/server/app/QXDBServer -BindAddress:127.0.0.1 $(if $(DATA),"-DataFolder:$(DATA)")

# Both programs, the shipped data, the menu entry and its icon under PREFIX.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer. The
# leak checker is told not to record dynamic thread-local blocks: GCC 12's
# runtime misreads the blocks of libraries loaded at run time (the database
# engine's plugins) on this glibc, and its last scan then crashes, after the
# tests passed, in programs that load the engine. What threads hold in
# their own static thread-local storage is still scanned.
sanitize: setup
	@$(CONFIGURE) cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DMV_WERROR=$(WERROR)
	@$(PLAIN) cmake --build build-sanitize -j $(JOBS)
	@cd build-sanitize && ASAN_OPTIONS="intercept_tls_get_addr=0$${ASAN_OPTIONS:+:$$ASAN_OPTIONS}" \
		ctest --output-on-failure -j $(JOBS)

# The server's suites (tests/server/core, tests/server/app and the
# QXDBServer the latter start) under ThreadSanitizer, in build-tsan/. Every
# process writes its reports into build-tsan/tsan-reports/, the servers the
# tests start as well (their own output is not looked at), and any report
# of the program fails the target: a report is judged there, not by a
# process's exit code. tests/tsan.supp leaves out what Firebird's client
# library calls; scripts/tsan-reports leaves out the data races whose every
# access the embedded engine made itself. Races are looked for, lock orders
# are not: the embedded engine takes one read lock again more often than the sanitizer's
# lock-order check can count, and the check then stops the process. The
# test of what an idle server gives back measures the sanitizer's allocator
# there, not the server's: left out. The tests' processes (and the servers
# they start) use a Firebird root folder that names the machine's ICU
# version (scripts/firebird-root): each process that opens a database then
# looks for half as many ICU libraries, and the sanitizer reads its module
# list again at every one it tries.
tsan: setup
	@$(CONFIGURE) cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Tsan -DMV_WERROR=$(WERROR)
	@$(PLAIN) cmake --build build-tsan -j $(JOBS) --target test_server_core test_server_common_path test_server_app QXDBServer
	@root="$$(pwd)"; reports="$$root/build-tsan/tsan-reports"; rm -rf "$$reports"; mkdir -p "$$reports"; \
	sh scripts/firebird-root "$$root/build-tsan/firebird-root" || exit 1; \
	export FIREBIRD="$$root/build-tsan/firebird-root"; \
	export TSAN_OPTIONS="suppressions=\"$$root/tests/tsan.supp\" log_path=\"$$reports/report\" halt_on_error=0 exitcode=0 detect_deadlocks=0"; \
	failed=0; \
	(cd build-tsan/tests/server/core && ctest --output-on-failure -j $(JOBS)) || failed=1; \
	(cd build-tsan/tests/server/app && ctest --output-on-failure -j $(JOBS) \
		-E '^Availability\.AnIdleServerGivesBackWhatALoadTook$$') || failed=1; \
	if [ -n "$$(ls -A "$$reports")" ]; then python3 scripts/tsan-reports "$$reports"/* || failed=1; fi; \
	exit $$failed

# The whole tree compiled with clang as well: it rejects what g++ lets pass
# and checks the lock annotations (-Wthread-safety).
clang: setup
	@CC=clang CXX=clang++ $(CONFIGURE) cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_WERROR=$(WERROR)
	@$(PLAIN) cmake --build build-clang -j $(JOBS)

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-clang

# Reformats every C++ source of the tree with the root .clang-format.
format:
	@git ls-files '*.cpp' '*.h' '*.hpp' '*.c' | xargs clang-format -i
