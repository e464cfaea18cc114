#!/bin/bash
# Builds the Debian package and proves it on this machine: its desktop entry,
# metainfo and lintian report are clean, it installs with apt, the manual
# page renders, the installed program starts, and a purge leaves none of its
# files behind. The package must hold exactly what CMake's install rules
# install, and its program must carry the distribution's hardening.
# Installs and purges system-wide, so it needs root (or sudo); it is meant
# for CI and for a machine where that is fine. BUILD_DIR picks the build
# folder (default build), as it does for make.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
BUILD_DIR=${BUILD_DIR:-build}

fail() {
    echo "check-package: FAIL: $*" >&2
    exit 1
}
step() { echo "== check-package: $*"; }

if [ "$(id -u)" -eq 0 ]; then
    SUDO=""
elif command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
else
    fail "installing the package needs root or sudo"
fi

work=$(mktemp -d)
app_pid=""
installed_by_us=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    # A check that failed halfway still leaves the machine as it found it.
    if [ -n "$installed_by_us" ]; then
        $SUDO apt-get purge -y -qq kestrow >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

step "make package"
make package BUILD_DIR="$BUILD_DIR"
# The build folder may hold packages of earlier versions; the one just made
# is the newest.
deb=""
for f in "$BUILD_DIR"/kestrow_*_amd64.deb; do
    if [ -f "$f" ] && { [ -z "$deb" ] || [ "$f" -nt "$deb" ]; }; then deb=$f; fi
done
[ -n "$deb" ] || fail "make package made no $BUILD_DIR/kestrow_*_amd64.deb"
echo "package: $deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

step "installing the checking tools"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    desktop-file-utils appstream lintian man-db >/dev/null

step "desktop entry and metainfo, as the package ships them"
tree="$work/tree"
dpkg-deb -x "$deb" "$tree"
desktop="$tree/usr/share/applications/kestrow.desktop"
[ -f "$desktop" ] || fail "the package has no usr/share/applications/kestrow.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects kestrow.desktop"
metainfo=("$tree"/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "the package has no usr/share/metainfo/*.metainfo.xml"
[ "${#metainfo[@]}" -eq 1 ] || fail "the package has ${#metainfo[@]} metainfo files, expected one"
appstreamcli validate --no-net "${metainfo[0]}" || fail "appstreamcli rejects ${metainfo[0]##*/}"
# The tree check also ties the metainfo to the desktop entry and the icons.
appstreamcli validate-tree --no-net "$tree" || fail "appstreamcli rejects the installed tree"

step "hardening of the packaged program"
program="$tree/usr/bin/kestrow"
[ -f "$program" ] || fail "the package has no usr/bin/kestrow"
# Read into files first: grep -q stops at the first match, and the tool it
# read from would then fail the pipe on its next write.
objdump -T "$program" >"$work/symbols"
readelf -hldW "$program" >"$work/elf"
grep -qw __stack_chk_fail "$work/symbols" ||
    fail "usr/bin/kestrow has no stack protector (no __stack_chk_fail)"
grep -qw GNU_RELRO "$work/elf" || fail "usr/bin/kestrow has no read-only relocations"
grep -qw BIND_NOW "$work/elf" || fail "usr/bin/kestrow is not bound at start-up"
grep -qE '^ *Type: +DYN' "$work/elf" || fail "usr/bin/kestrow is not position independent"
echo "stack protector, RELRO, bind-now, PIE"

step "lintian"
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors (E:) for $deb"

step "apt-get install ./$deb"
installed_by_us=yes
$SUDO apt-get install -y -qq "./$deb" || fail "apt-get cannot install $deb"

step "dpkg -L kestrow against CMake's install manifest"
dpkg -L kestrow >"$work/listed"
cat "$work/listed"
# What the install rules put down, recorded by CMake itself while installing
# into a staging folder under the package's prefix.
stage="$work/stage"
DESTDIR="$stage" cmake --install "$BUILD_DIR" --prefix /usr >/dev/null
manifest="$BUILD_DIR/install_manifest.txt"
[ -s "$manifest" ] || fail "cmake --install wrote no $manifest"
sed "s|^$stage||" "$manifest" | sort >"$work/expected"
while IFS= read -r f; do
    grep -qxF "$f" "$work/listed" || fail "dpkg -L kestrow does not list $f"
    [ -f "$f" ] || fail "dpkg lists $f but it is not on disk"
done <"$work/expected"
# Only what is not a directory belongs to kestrow alone; /usr and the like
# stay after a purge.
while IFS= read -r f; do
    if [ ! -d "$f" ]; then echo "$f"; fi
done <"$work/listed" >"$work/files"
while IFS= read -r f; do
    if [ -d "$f" ]; then echo "$f"; fi
done <"$work/listed" >"$work/dirs"
sort "$work/files" | comm -23 - "$work/expected" >"$work/extra"
[ ! -s "$work/extra" ] || fail "the package holds files no install rule names: $(cat "$work/extra")"
echo "the package holds the $(wc -l <"$work/expected") files the install rules name, and no others"

step "man -l"
man_page=/usr/share/man/man1/kestrow.1.gz
# C.UTF-8 is always there, so a missing locale cannot pass for a page warning.
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man_page" >"$work/man.out" 2>"$work/man.err" ||
    fail "man -l $man_page failed: $(cat "$work/man.err")"
[ -s "$work/man.out" ] || fail "man -l $man_page rendered nothing"
[ ! -s "$work/man.err" ] || fail "man -l $man_page warns: $(cat "$work/man.err")"
[ "$(LC_ALL=C.UTF-8 man -w kestrow)" = "$man_page" ] || fail "man kestrow does not find $man_page"
echo "the page renders to $(wc -l <"$work/man.out") lines, without warnings"

step "the installed /usr/bin/kestrow starts"
QT_QPA_PLATFORM=offscreen /usr/bin/kestrow >"$work/app.log" 2>&1 &
app_pid=$!
sleep 3
if ! kill -0 "$app_pid" 2>/dev/null; then
    status=0
    wait "$app_pid" || status=$?
    app_pid=""
    fail "/usr/bin/kestrow ended within 3 s (exit status $status): $(cat "$work/app.log")"
fi
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""
echo "still running after 3 s; stopped"

step "apt-get purge kestrow"
$SUDO apt-get purge -y -qq kestrow || fail "apt-get purge kestrow failed"
installed_by_us=""
status=$(dpkg-query -W -f='${Status}' kestrow 2>/dev/null || true)
case "$status" in
"" | *not-installed) ;;
*) fail "dpkg still knows kestrow after the purge: $status" ;;
esac
left=""
while IFS= read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
done <"$work/files"
# A directory dpkg made for kestrow alone goes with it; one that stays must
# belong to another package or hold someone else's files.
while IFS= read -r d; do
    if [ -d "$d" ] && [ -z "$(ls -A "$d")" ] && ! dpkg-query -S "$d" >/dev/null 2>&1; then
        left="$left $d/"
    fi
done <"$work/dirs"
[ -z "$left" ] || fail "left behind after the purge:$left"
echo "the purge removed all $(wc -l <"$work/files") files"

step "all package checks passed"
