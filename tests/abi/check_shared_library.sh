#!/usr/bin/env bash
# Checks the dynamic interface of libzrfl.so.
#   check_shared_library.sh <libzrfl.so> <expected-exports.txt>          check
#   check_shared_library.sh <libzrfl.so> <expected-exports.txt> --update rewrite the expected list
#
# The exported symbols, demangled and sorted, must be exactly those of the expected list, apart
# from weak instantiations of standard-library and Boost templates (their functions, type
# information, virtual tables and guard variables), which the compiler exports on its own wherever
# the library uses those headers; they are not part of the library's interface. Anything that
# names the library's own namespace is always checked, except weak member functions of the standard
# library's templates instantiated over the library's types (a std::map of the library's values):
# which of them the compiler emits out of line depends on the optimisation level. AddressSanitizer's
# markers of exported data (__odr_asan.*) belong to the sanitizer build, not to the interface.
set -euo pipefail
lib=$1 expected=$2 mode=${3:-check}
status=0
fail() { echo "FAIL: $*"; status=1; }

exports=$(nm -D --defined-only -C "$lib" \
  | awk '{ $1 = ""; type = $2; $2 = ""; sub(/^  */, ""); print type "\t" $0 }' \
  | awk -F'\t' '
      # The qualified name of a function: template arguments and parameters dropped, then the last
      # word before the parameters (after any return type).
      function function_name(text,    previous) {
        do { previous = text; gsub(/<[^<>]*>/, "", text) } while (text != previous)
        sub(/\(.*/, "", text)
        sub(/.* /, "", text)
        return text
      }
      $1 == "W" && function_name($2) ~ /^(std::|__gnu_cxx::)/ { next }
      $2 ~ /^__odr_asan[._]/ { next }
      !($1 ~ /^[WVu]$/ && $2 !~ /foundation::/ && $2 ~ /^((typeinfo (name )?|vtable |VTT |guard variable |construction vtable )for )?([A-Za-z_][A-Za-z_0-9: ]*[*&]* )?(std::|__gnu_cxx::|boost::)/) { print $2 }' \
  | sort -u)

if [ "$mode" = --update ]; then
  printf '%s\n' "$exports" > "$expected"
  echo "wrote $(wc -l < "$expected") symbols to $expected"
  exit 0
fi

if ! diff -u "$expected" <(printf '%s\n' "$exports"); then
  fail "exported symbols differ from $expected (+ exported now, - expected); rerun with --update after a deliberate change"
fi

# Thread-locals in the initial-exec model: no dynamic TLS access at all.
if nm -D --undefined-only "$lib" | grep -q '__tls_get_addr'; then
  fail "the library uses the dynamic TLS model (__tls_get_addr)"
fi

dynamic=$(readelf -d "$lib")
grep -Eq 'SONAME.*\[libzrfl\.so\.[0-9]+\]' <<<"$dynamic" || fail "no versioned soname"
grep -Eq 'FLAGS_1.*NODELETE' <<<"$dynamic" || fail "not linked with -z nodelete"

[ $status -eq 0 ] && echo "libzrfl.so interface: OK"
exit $status
