#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and uses it the way an application developer
# does, with nothing but the installed tree on the paths:
#  - every installed binary finds the libraries it needs and has only $ORIGIN run paths;
#  - every installed header compiles alone as C11, C++17 and C++20;
#  - a C program built with gcc -std=c11 and pkg-config streams every emulated camera;
#  - a C++ program built through find_package(KX_SDK) records and saves frames;
#  - the Debian package (cpack -G DEB) declares a dependency on every outside library its
#    binaries load, and its demo runs from the unpacked package (dpkg -x).
# With --dpkg-install (CI: root on a throwaway machine) the package is also installed with
# dpkg -i, its demo run from /usr/bin, and the package removed again.
#
# Usage: tests/outside/check-install.sh [--dpkg-install] <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dpkg_install=0
if [ "${1:-}" = "--dpkg-install" ]; then dpkg_install=1; shift; fi
build=$(cd "${1:?usage: check-install.sh [--dpkg-install] <build folder>}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zkr-outside.XXXXXX")
shm="zkr_outside_$$"
package_installed=""
cleanup() {
  if [ -n "$package_installed" ]; then dpkg -r "$package_installed" >/dev/null || true; fi
  rm -rf "$work" "/dev/shm/$shm"
}
trap cleanup EXIT
prefix=$work/prefix
cameras="usb:ZA000101:PX_K0310M;drn:4711:9"

fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "--- $*"; }
# Runs a program of the installed tree in an environment that holds only what is named.
run_clean() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" ZKR_SHM_NAME="/$shm" ZKR_EMULATED_CAMERAS="$cameras" "$@"
}
# The ELF files under a folder.
elf_files() {
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = "177ELF" ] && echo "$f"
  done
}
mkdir -p "$work/home" "$work/out"

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$prefix/$(sed -n 's/^libdir=${prefix}\///p' "$build/package-files/kx-sdk.pc")
[ -f "$libdir/libKX_SDK64.so" ] || fail "libKX_SDK64.so is not in $libdir"
# Loaded by absolute path from the SDK library's folder, so no NEEDED entry names them.
for plugin in ZKR_USB64.so ZKR_DRN64.so ZKR_AVIProcess64.so; do
  [ -f "$libdir/$plugin" ] || fail "$plugin is not beside libKX_SDK64.so"
done
[ -x "$prefix/bin/zkr_demo" ] || fail "bin/zkr_demo is not installed"

step "run paths and library resolution of the installed binaries"
while read -r f; do
  runpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  for entry in ${runpath//:/ }; do
    case "$entry" in '$ORIGIN'|'$ORIGIN/'*) ;; *) fail "$f has the run path $entry";; esac
  done
  if env -i ldd "$f" | grep -q "not found"; then
    env -i ldd "$f" | grep "not found" >&2
    fail "$f needs libraries that are not found"
  fi
done < <(elf_files "$prefix")

step "installed headers, alone, as C11, C++17 and C++20"
for header in "$prefix"/include/zkr/*.h; do
  name=$(basename "$header")
  for compiler in "gcc -std=c11 -x c" "g++ -std=c++17 -x c++" "g++ -std=c++20 -x c++"; do
    # Included twice: the second time must add nothing; the typedef keeps the unit non-empty.
    printf '#include <%s>\n#include <%s>\ntypedef int header_check;\n' "$name" "$name" |
      $compiler -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include/zkr" - ||
      fail "$name does not compile alone with $compiler"
  done
done

step "C program through pkg-config"
export PKG_CONFIG_LIBDIR=$libdir/pkgconfig PKG_CONFIG_PATH=
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -Wpedantic -Werror "$here/c/stream_all.c" -o "$work/stream_all" \
  $(pkg-config --cflags --libs kx-sdk)
run_clean LD_LIBRARY_PATH="$(pkg-config --variable=libdir kx-sdk)" "$work/stream_all" 2
unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH

step "C++ program through find_package(KX_SDK)"
cmake -S "$here/cxx" -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
found=$(sed -n 's/^KX_SDK_DIR:PATH=//p' "$work/cxx/CMakeCache.txt")
case "$found" in "$prefix"/*) ;; *) fail "find_package(KX_SDK) found $found, not the installed tree";; esac
cmake --build "$work/cxx" >/dev/null
run_clean "$work/cxx/record_one" "$work/out"
if command -v ffprobe >/dev/null; then
  ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/out/clip.avi" | grep -qx video ||
    fail "the recording holds no video stream"
fi

step "Debian package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/package/*.deb | head -n 1)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
root=$work/root
dpkg -x "$deb" "$root"
declared=" $(echo "$depends" | sed 's/([^)]*)//g; s/[,|]/ /g') "
# Every outside library that an installed binary names (NEEDED) belongs to a package the package
# depends on; what those libraries need in turn is their own packages' business.
while read -r f; do
  resolved=$(env -i ldd "$f")
  while read -r needed; do
    path=$(echo "$resolved" | awk -v name="$needed" '
      $1 == name && $2 == "=>" { print $3; exit }
      substr($1, length($1) - length(name)) == "/" name { print $1; exit }')
    [ -n "$path" ] || fail "${f#"$root"} needs $needed, which is not found"
    case "$path" in "$root"/*) continue;; esac
    owner=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null ||
            dpkg -S "${path#/usr}" 2>/dev/null || true)
    owner=${owner%%:*}
    [ -n "$owner" ] || fail "no package owns $path (needed by ${f#"$root"})"
    case "$declared" in *" $owner "*) ;; *) fail "${f#"$root"} loads $path of $owner, which Depends does not name";; esac
  done < <(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done < <(elf_files "$root")
demo_ran() { grep -Eq '^Closed\. [1-9][0-9]* frames' "$1" || { cat "$1" >&2; fail "the demo streamed no frame"; }; }
run_clean "$root/usr/bin/zkr_demo" 1 >"$work/demo.txt"
demo_ran "$work/demo.txt"

if [ "$dpkg_install" = 1 ]; then
  step "dpkg -i and the installed demo"
  package_installed=$(dpkg-deb -f "$deb" Package)
  dpkg -i "$deb" >/dev/null
  run_clean /usr/bin/zkr_demo 1 >"$work/demo-installed.txt"
  demo_ran "$work/demo-installed.txt"
fi
echo "check-install: the installed tree and the package work"
