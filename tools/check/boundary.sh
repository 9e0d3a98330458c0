#!/usr/bin/env bash
# The platform boundary: system-specific code lives in the platform layer (pal/) only.
#   tools/check/boundary.sh [root]
# Prints `file:line: message` for each line that breaks a rule and exits with 1 if there is any.
#
# Library code (src/, include/, siblings/) includes no POSIX or Linux header, reads no environment
# variable itself (the layer's zrpal::read_environment does), makes no abi:: call and tests no Linux
# macro. The layer's public headers (pal/include) export no <pthread.h>, <signal.h> or <ucontext.h>
# to their includers: those stay in pal/src. Comments are not checked. tests/, bench/, fuzz/ and
# examples/ are programs around the library, not the library, and may use the system directly.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"

# Files of siblings/ that may break one rule, as `path:rule` (rule: include, environment, abi or
# macro), each with its reason. A stand-in lands here only when it cannot do without; entries
# outside siblings/ count for nothing.
allowed=(
  # The memory-event library interposes the C heap: it forwards to the C library's own entry points,
  # loads libunwind at run time (dlfcn, link) and clears its event function in forked children.
  siblings/tev/src/tev.cpp:include
)

# POSIX and Linux headers; the C and C++ standard headers are fine.
system_headers='unistd\.h|pthread\.h|signal\.h|ucontext\.h|sys/[^>]*|dlfcn\.h|elfutils/[^>]*|libunwind\.h|fcntl\.h|link\.h|cxxabi\.h|linux/[^>]*|asm/[^>]*|bits/[^>]*|gnu/[^>]*|sched\.h|execinfo\.h|elf\.h|spawn\.h|poll\.h|dirent\.h|syslog\.h|pwd\.h|grp\.h|semaphore\.h|termios\.h|strings\.h|syscall\.h|malloc\.h|cpuid\.h|security/[^>]*'
public_layer_headers='pthread\.h|signal\.h|csignal|ucontext\.h|sys/ucontext\.h'

sources() {
  find "$@" -type f \( -name '*.hpp' -o -name '*.h' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \
    -o -name '*.ipp' -o -name '*.inl' \) 2>/dev/null | LC_ALL=C sort
}

# check <include alternatives> <message prefix> <also check identifiers: yes|no> <file>...
check() {
  local headers=$1 prefix=$2 identifiers=$3
  shift 3
  [ $# -eq 0 ] && return 0
  awk -v headers="$headers" -v prefix="$prefix" -v identifiers="$identifiers" \
      -v allowed="$(printf '%s\n' "${allowed[@]+"${allowed[@]}"}")" '
    BEGIN {
      n = split(allowed, entries, "\n")
      for (i = 1; i <= n; ++i) if (entries[i] != "") permitted[entries[i]] = 1
      include_re = "^[ \t]*#[ \t]*include[ \t]*<(" headers ")>"
    }
    FNR == 1 { in_block = 0 }
    function report(rule, message) {
      if (!(index(FILENAME, "siblings/") == 1 && (FILENAME ":" rule) in permitted)) {
        print FILENAME ":" FNR ": " message
        failed = 1
      }
    }
    {
      # Drop comments: the rest of a block comment, whole block comments, a line comment.
      line = $0
      if (in_block) {
        if (sub(/.*\*\//, "", line)) in_block = 0
        else next
      }
      gsub(/\/\*([^*]|\*+[^*\/])*\*+\//, "", line)
      if (sub(/\/\*.*/, "", line)) in_block = 1
      sub(/\/\/.*/, "", line)

      if (match(line, include_re)) {
        header = substr(line, RSTART, RLENGTH)
        sub(/^[^<]*/, "", header)
        report("include", prefix " includes " header)
      }
      if (identifiers != "yes") next
      if (line ~ /(^|[^A-Za-z0-9_])(secure_getenv|getenv)([^A-Za-z0-9_]|$)/)
        report("environment", "reads the environment itself; use zrpal::read_environment")
      if (line ~ /(^|[^A-Za-z0-9_])abi::/)
        report("abi", "calls abi:: directly; the platform layer offers it")
      if (line ~ /(^|[^A-Za-z0-9_])(__linux__|__linux|__gnu_linux__)([^A-Za-z0-9_]|$)/)
        report("macro", "tests a Linux macro; platform choices are made in pal/")
    }
    END { exit failed }
  ' "$@"
}

status=0
mapfile -t library < <(sources src include siblings)
check "$system_headers" "library code" yes "${library[@]}" || status=1
mapfile -t public_layer < <(sources pal/include)
check "$public_layer_headers" "a public platform header" no "${public_layer[@]}" || status=1
[ $status -eq 0 ] && echo "boundary: clean"
exit $status
