#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and uses it the way an application developer
# does, with nothing but the installed tree on the paths:
#  - the library folder holds the public SDK library (versioned soname, development link) and
#    nothing else of ours; plug-ins, stand-ins and the other libraries lie in its kx-sdk/ folder;
#  - every installed binary finds the libraries it needs and has only $ORIGIN run paths;
#  - every installed header compiles alone as C11, C++17 and C++20;
#  - a C program built with gcc -std=c11 and pkg-config streams every emulated camera;
#  - a C++ program built through find_package(KX_SDK) records, grabs and saves frames, with the
#    video-record library loaded from the private folder;
#  - none of these programs hears the library on its standard error unless ZKR_DEBUG_OUTPUT=1;
#  - the Debian packages (cpack -G DEB): the runtime and -dev packages' file lists, control files
#    (ldconfig trigger, shlibs, no maintainer scripts, exact -dev dependency, copyright, changelog),
#    lintian without an error, a dependency on every outside library their binaries load, and the
#    demo running from the unpacked packages (dpkg -x), with a camera of either family;
#  - removing what install_manifest.txt lists leaves no file of the tree behind;
#  - the demo run by an unprivileged user from a folder that user cannot write finds its log
#    under the user's state folder.
# With --dpkg-install (CI: root on a throwaway machine) the packages are also installed with
# dpkg -i, ldconfig's cache checked, the demo run from /usr/bin (also by the unprivileged user),
# and the packages removed again with nothing of theirs left.
#
# Usage: tests/outside/check-install.sh [--dpkg-install] <build folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dpkg_install=0
if [ "${1:-}" = "--dpkg-install" ]; then dpkg_install=1; shift; fi
build=$(cd "${1:?usage: check-install.sh [--dpkg-install] <build folder>}" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/zkr-outside.XXXXXX")
shm="zkr_outside_$$"
packages_installed=()
# cmake --install writes its list of files into the build folder: a list of a real install of
# the user's is kept aside and put back.
manifest=$build/install_manifest.txt
if [ -f "$manifest" ]; then cp -p "$manifest" "$work/install_manifest.saved"; fi
cleanup() {
  if [ ${#packages_installed[@]} -gt 0 ]; then dpkg -r "${packages_installed[@]}" >/dev/null || true; fi
  if [ -f "$work/install_manifest.saved" ]; then cp -p "$work/install_manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work" "/dev/shm/$shm" "/dev/shm/${shm}_guest" "/dev/shm/${shm}_drn"
}
trap cleanup EXIT
prefix=$work/prefix
cameras="usb:ZA000101:PX_K0310M;drn:4711:9"
private=kx-sdk
sdk=libKX_SDK64.so

fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "--- $*"; }
note() { echo "    $*"; }
# Runs a program of the installed tree in an environment that holds only what is named.
run_clean() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" ZKR_SHM_NAME="/$shm" ZKR_EMULATED_CAMERAS="$cameras" "$@"
}
# Fails unless the file holds nothing: what a program wrote to its standard error.
expect_empty() {
  [ ! -s "$1" ] || { cat "$1" >&2; fail "$2 wrote to its standard error (above) without ZKR_DEBUG_OUTPUT=1"; }
}
is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = "177ELF" ]; }
# The ELF files under a folder.
elf_files() {
  find "$1" -type f -print0 | while IFS= read -r -d '' f; do
    if is_elf "$f"; then echo "$f"; fi
  done
}
soname_of() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }

# The shape every installed tree has, the package's under /usr as much as a prefix's: in the
# library folder only the public library's files (the soname link, the file it names and the
# development link, as far as they are installed), every other library of ours in kx-sdk/ below
# it, and no shared library of ours anywhere else.
check_layout() {
  local root=$1 libdir=$2 f name
  [ -L "$libdir/$sdk.1" ] || fail "$libdir/$sdk.1 is not the soname link"
  [ "$(soname_of "$libdir/$sdk.1")" = "$sdk.1" ] || fail "$sdk.1 has the soname $(soname_of "$libdir/$sdk.1")"
  for name in ZKR_USB64.so ZKR_DRN64.so ZKR_AVIProcess64.so libKSJApi64.so libZKR_Imscribe64.so libZKR_TinyXML64.so; do
    [ -f "$libdir/$private/$name" ] || fail "$name is not in $libdir/$private/"
  done
  while IFS= read -r -d '' f; do
    name=$(basename "$f")
    [[ "$name" =~ ^libKX_SDK64\.so(\.[0-9]+)*$ ]] || fail "${f#"$root"} lies loose in the shared library folder"
  done < <(find "$libdir" -maxdepth 1 \( -type f -o -type l \) -print0)
  while read -r f; do
    case "$f" in
      "$libdir/$sdk".*|"$libdir/$private"/*) ;;
      *) if readelf -h "$f" | grep -q "DYN (Shared object"; then
           case "$f" in */bin/*) ;; *) fail "${f#"$root"} is a shared library outside $libdir/$private/";; esac
         fi;;
    esac
  done < <(elf_files "$root")
}
mkdir -p "$work/home" "$work/out"

step "install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$prefix/$(sed -n 's/^libdir=${prefix}\///p' "$build/package-files/kx-sdk.pc")
[ -L "$libdir/$sdk" ] || fail "the development link $sdk is not in $libdir"
[ -x "$prefix/bin/zkr_demo" ] || fail "bin/zkr_demo is not installed"
check_layout "$prefix" "$libdir"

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
run_clean LD_LIBRARY_PATH="$(pkg-config --variable=libdir kx-sdk)" "$work/stream_all" 2 2>"$work/stream_all.err" ||
  { cat "$work/stream_all.err" >&2; fail "stream_all failed"; }
expect_empty "$work/stream_all.err" stream_all
unset PKG_CONFIG_LIBDIR PKG_CONFIG_PATH

step "C++ program through find_package(KX_SDK)"
cmake -S "$here/cxx" -B "$work/cxx" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
found=$(sed -n 's/^KX_SDK_DIR:PATH=//p' "$work/cxx/CMakeCache.txt")
case "$found" in "$prefix"/*) ;; *) fail "find_package(KX_SDK) found $found, not the installed tree";; esac
cmake --build "$work/cxx" >/dev/null
[ "$(readelf -d "$work/cxx/record_one" | sed -n 's/.*(NEEDED).*\[\(libKX_SDK64[^]]*\)\]/\1/p')" = "$sdk.1" ] ||
  fail "record_one does not name the soname $sdk.1"
run_clean "$work/cxx/record_one" "$work/out" >"$work/record_one.out" 2>"$work/record_one.err" ||
  { cat "$work/record_one.out" "$work/record_one.err" >&2; fail "record_one failed"; }
expect_empty "$work/record_one.err" record_one
# The video-record loader prints the path it loads: the private folder's library.
grep -qF "$libdir/$private//ZKR_AVIProcess64.so" "$work/record_one.out" ||
  { cat "$work/record_one.out" >&2; fail "the recorder was not loaded from $libdir/$private/"; }
if command -v ffprobe >/dev/null; then
  ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$work/out/clip.avi" | grep -qx video ||
    fail "the recording holds no video stream"
fi
# Asked for, the debug sink's texts do reach standard error.
run_clean ZKR_DEBUG_OUTPUT=1 "$work/cxx/record_one" "$work/out" >/dev/null 2>"$work/record_one-asked.err"
grep -q "CZKR_SDKApp Start1" "$work/record_one-asked.err" ||
  { cat "$work/record_one-asked.err" >&2; fail "ZKR_DEBUG_OUTPUT=1 did not bring the debug texts to standard error"; }

step "removal of the installed tree through install_manifest.txt"
xargs -d '\n' rm -f <"$manifest"
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "files left after removing what install_manifest.txt lists: $left"

step "Debian packages"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt" >&2; fail "cpack failed"; }
runtime_deb=$(ls "$build"/package/libkx-sdk64-[0-9]*_*.deb)
dev_deb=$(ls "$build"/package/libkx-sdk64-dev_*.deb)
[ "$(ls "$build"/package/*.deb | wc -l)" = 2 ] || fail "cpack made other packages: $(ls "$build"/package/*.deb)"
runtime=$(dpkg-deb -f "$runtime_deb" Package)
dev=$(dpkg-deb -f "$dev_deb" Package)
version=$(dpkg-deb -f "$runtime_deb" Version)
[ "$(dpkg-deb -f "$dev_deb" Version)" = "$version" ] || fail "$dev is not version $version"
depends=$(dpkg-deb -f "$runtime_deb" Depends)
echo "$(basename "$runtime_deb"): Depends: $depends"
echo "$(basename "$dev_deb"): Depends: $(dpkg-deb -f "$dev_deb" Depends)"

# Control files: ldconfig through the trigger, never through maintainer scripts; the shlibs entry
# of the public library; -dev tied to this very runtime package.
for deb in "$runtime_deb" "$dev_deb"; do
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
  for script in preinst postinst prerm postrm; do
    case " $members " in *" $script "*) fail "$(basename "$deb") has a $script script";; esac
  done
done
[ "$(dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] ||
  fail "$runtime does not activate the ldconfig trigger"
dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./shlibs | grep -qx "libKX_SDK64 1 $runtime (>= $version)" ||
  fail "$runtime's shlibs does not name libKX_SDK64 1"
[ "$runtime" = "libkx-sdk64-1" ] || fail "the runtime package is $runtime, not named after the soname $sdk.1"
case ", $(dpkg-deb -f "$dev_deb" Depends), " in *", $runtime (= $version), "*) ;;
  *) fail "$dev does not depend on $runtime (= $version)";; esac
dpkg-deb -f "$runtime_deb" Breaks Replaces | grep -q "zkr-camera-sdk" || fail "$runtime does not take over from zkr-camera-sdk"

root=$work/root
dpkg -x "$runtime_deb" "$root"
mkdir -p "$work/dev-root"
dpkg -x "$dev_deb" "$work/dev-root"
for package in "$runtime" "$dev"; do
  [ "$package" = "$runtime" ] && tree=$root || tree=$work/dev-root
  [ -f "$tree/usr/share/doc/$package/copyright" ] || fail "$package has no copyright file"
  changelog=$tree/usr/share/doc/$package/changelog.Debian.gz
  [ -f "$changelog" ] || fail "$package has no changelog.Debian.gz"
  zcat "$changelog" | head -n 1 | grep -q "^kx-sdk ($version) " ||
    fail "$package's changelog begins with \"$(zcat "$changelog" | head -n 1)\", not version $version"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check_layout "$root" "$root/usr/lib/$multiarch"
for tree in "$root" "$work/dev-root"; do
  loose=$(find "$tree/usr/lib" -maxdepth 1 ! -type d; find "$tree" -maxdepth 1 -name lib\*)
  [ -z "$loose" ] || fail "the packages put files into a shared folder: $loose"
done
[ ! -e "$root/usr/lib/$multiarch/$sdk" ] || fail "$runtime holds the development link $sdk"
[ -L "$work/dev-root/usr/lib/$multiarch/$sdk" ] || fail "$dev does not hold the development link $sdk"
[ -z "$(elf_files "$work/dev-root")" ] || fail "$dev holds binaries: $(elf_files "$work/dev-root")"
for f in usr/include/zkr/KX_SDK.h "usr/lib/$multiarch/pkgconfig/kx-sdk.pc" "usr/lib/$multiarch/cmake/KX_SDK/KX_SDKConfig.cmake"; do
  [ -f "$work/dev-root/$f" ] || fail "$dev does not hold $f"
done

# lintian: no error; the warnings left are listed.
command -v lintian >/dev/null || fail "lintian is not installed (it is in packages.txt)"
lintian --tag-display-limit 0 "$runtime_deb" "$dev_deb" >"$work/lintian.txt" 2>&1 || true
if grep -q '^E: ' "$work/lintian.txt"; then
  grep -E '^(E|W): ' "$work/lintian.txt" >&2
  fail "lintian reports errors"
fi
grep '^W: ' "$work/lintian.txt" | while read -r line; do note "lintian $line"; done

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
run_clean "$root/usr/bin/zkr_demo" 1 >"$work/demo.txt" 2>"$work/demo.err"
demo_ran "$work/demo.txt"
expect_empty "$work/demo.err" zkr_demo
# The demo takes the first camera of either family, and tells a camera list that gave no camera
# from an empty one.
run_clean ZKR_SHM_NAME="/${shm}_drn" ZKR_EMULATED_CAMERAS=drn:4711:9 "$root/usr/bin/zkr_demo" 1 >"$work/demo-drn.txt"
grep -q "^Opening DRN camera .*, serial 4711$" "$work/demo-drn.txt" || { cat "$work/demo-drn.txt" >&2; fail "the demo did not open the DRN camera"; }
demo_ran "$work/demo-drn.txt"
run_clean ZKR_SHM_NAME="/${shm}_drn" ZKR_EMULATED_CAMERAS=usb:ZA000101 "$root/usr/bin/zkr_demo" 1 >"$work/demo-none.txt"
grep -q "^None of the emulated cameras in ZKR_EMULATED_CAMERAS=\"usb:ZA000101\" came up" "$work/demo-none.txt" ||
  { cat "$work/demo-none.txt" >&2; fail "the demo did not say that the emulated cameras did not come up"; }

# An unprivileged user runs a demo whose folder that user cannot write, with LogEnable 1: the log
# goes to the user's state folder (HOME's, as XDG_STATE_HOME is unset), under the same names, and
# the debug sink says where.
run_as_guest() {
  local demo=$1 guest=$work/guest as=()
  rm -rf "$guest"
  mkdir -p "$guest/home" "$guest/settings"
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<ZKRSDK><BASIC><LogEnable>1</LogEnable></BASIC></ZKRSDK>\n' \
    >"$guest/settings/ZKRSDK.xml"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody:nogroup "$guest"
    chmod 755 "$work"
    as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  else
    chmod a-w "$(dirname "$demo")"
  fi
  "${as[@]}" env -i PATH=/usr/bin:/bin HOME="$guest/home" ZKR_SETTINGS_DIR="$guest/settings" \
    ZKR_SHM_NAME="/${shm}_guest" ZKR_EMULATED_CAMERAS="$cameras" ZKR_DEBUG_OUTPUT=1 \
    "$demo" 1 >"$guest/demo.txt" 2>"$guest/demo.err" || { cat "$guest/demo.err" >&2; fail "the guest's demo failed"; }
  [ "$(id -u)" -eq 0 ] || chmod u+w "$(dirname "$demo")"
  demo_ran "$guest/demo.txt"
  local logs=$guest/home/.local/state/zkr/Log
  grep -qF "Log files go to $logs/: $(dirname "$demo")/Log/ cannot hold them" "$guest/demo.err" ||
    { cat "$guest/demo.err" >&2; fail "the debug sink did not say where the guest's logs went"; }
  [ ! -e "$(dirname "$demo")/Log" ] || fail "a Log folder appeared beside $demo"
  find "$logs" -path "*/[0-9][0-9][0-9][0-9]_[0-9][0-9]/zkr_demo_ZKRSDK__*_001.log" | grep -q . ||
    fail "the SDK's log is not in $logs: $(find "$guest/home" -type f)"
  find "$logs" -name "zkr_demo_ZKR_DRN_4711_*.log" -o -name "zkr_demo_ZKR_USB_*.log" | grep -q . ||
    fail "the camera's log is not in $logs: $(find "$guest/home" -type f)"
  grep -rq "ZKRSDK::SDK Init" "$logs" || fail "the guest's SDK log lacks its first line"
}
step "unprivileged run from a folder it cannot write"
run_as_guest "$root/usr/bin/zkr_demo"

if [ "$dpkg_install" = 1 ]; then
  step "dpkg -i, the installed demo, dpkg -r"
  dpkg -i "$runtime_deb" "$dev_deb" >/dev/null
  packages_installed=("$dev" "$runtime")
  ldconfig -p | grep -qF "$sdk.1 (" || fail "ldconfig's cache does not list $sdk.1 after the install"
  run_clean /usr/bin/zkr_demo 1 >"$work/demo-installed.txt" 2>"$work/demo-installed.err"
  demo_ran "$work/demo-installed.txt"
  expect_empty "$work/demo-installed.err" "the installed zkr_demo"
  run_as_guest /usr/bin/zkr_demo
  [ "$(pkg-config --variable=libdir kx-sdk | xargs readlink -f)" = "/usr/lib/$multiarch" ] ||
    fail "pkg-config does not find kx-sdk in /usr/lib/$multiarch"
  dpkg -r "$dev" "$runtime" >/dev/null
  packages_installed=()
  [ ! -e "/usr/lib/$multiarch/$private" ] || fail "/usr/lib/$multiarch/$private is left after dpkg -r"
  ! ldconfig -p | grep -qF "$sdk.1 (" || fail "ldconfig's cache still lists $sdk.1 after the removal"
fi
echo "check-install: the installed tree and the packages work"
