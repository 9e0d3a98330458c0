# Sourced by the build scripts: makes sure the Debian packages the build needs are installed.
# As root it installs what is missing; otherwise it prints the apt-get line and stops.
zrfl_packages=(
  cmake ninja-build g++ pkg-config binutils
  libboost-dev libboost-log-dev libboost-thread-dev libboost-filesystem-dev libboost-iostreams-dev
  libboost-regex-dev libboost-serialization-dev
  libspdlog-dev clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libdw-dev libgcc-12-dev libunwind8
  libicu-dev libboost-system-dev
  libmimalloc2.0 libmimalloc-dev
  libpam0g-dev
  util-linux coreutils
)

zrfl_ensure_packages() {
  local missing=() package
  for package in "${zrfl_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
