#!/usr/bin/env bash
# Checks the Debian packages, as dpkg-buildpackage makes them from debian/,
# and the installed desktop files.
#   package_tests.sh CHECK BUILD_DIR
# CHECK is one of: build, validate, lintian, hardening, contents, install,
# piuparts, from-source, autopkgtest. The packages go into BUILD_DIR/package.
# "install" changes the machine (apt-get install, dpkg -r), so it runs only where CI
# is set; elsewhere it reports itself skipped (77). "piuparts" and
# "autopkgtest" need root for their clean systems: as an ordinary account
# they run through sudo where CI is set, and skip elsewhere. (Where CI is
# set, sudo asks for nothing.)
# A package built for another architecture: TOLLABY_DEB_ARCH names it, and
# TOLLABY_EMULATOR what runs its program here (qemu-aarch64).
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
app_id=cz.tollaby.Tollaby
arch=${TOLLABY_DEB_ARCH:-$(dpkg --print-architecture)}
read -r -a emulator <<<"${TOLLABY_EMULATOR:-}"

# The program's package, or another of the build's files (dbgsym, dsc,
# changes).
deb() {
    local kind=${1:-deb} found
    case $kind in
    deb) found=("$build"/package/tollaby_*_"$arch".deb) ;;
    dbgsym) found=("$build"/package/tollaby-dbgsym_*_"$arch".deb) ;;
    changes) found=("$build"/package/tollaby_*_"$arch".changes) ;;
    dsc) found=("$build"/package/tollaby_*.dsc) ;;
    esac
    [ -f "${found[0]}" ] || { echo "no $kind in $build/package: run the build check" >&2; exit 1; }
    echo "${found[0]}"
}

# Runs this check again through sudo where CI is set, for an ordinary
# account (the clean systems are kept in its cache, which it makes itself,
# and handed back to it); or skips.
as_root_where_ci() {
    cache=${TOLLABY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tollaby}
    [ "$(id -u)" -ne 0 ] || return 0
    if [ -n "${CI:-}" ] && sudo -n true 2>/dev/null; then
        mkdir -p "$cache/$check"
        status=0
        sudo -n env CI="$CI" TOLLABY_CACHE="$cache" TOLLABY_DEB_ARCH="$arch" "$0" "$check" "$build" ||
            status=$?
        exit $status
    fi
    echo "skipped: $check makes a clean system, which needs root (run the tests as root," \
         "or where CI is set as an account with sudo)"
    exit 77
}

# The checks that make a clean system of this release: from here on as root
# (see above), with the release's name in codename and the clean systems'
# tools (debian-root.sh). At exit, what root made in the account's cache is
# handed back to the account, and the scratch directory goes (never across
# a mount left in it).
as_root_in_a_clean_system() {
    as_root_where_ci
    # shellcheck source=../../scripts/lib/debian-root.sh
    source "$here/../../scripts/lib/debian-root.sh"
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    account_cache=$cache
    if [ -n "${SUDO_UID:-}" ]; then
        owner=$SUDO_UID:${SUDO_GID:-$SUDO_UID}
        # shellcheck disable=SC2016 # expanded when the trap runs
        trap 'find "$account_cache" -uid 0 -exec chown -h "$owner" {} +
              rm -rf --one-file-system "$scratch"' EXIT
    else
        trap 'rm -rf --one-file-system "$scratch"' EXIT
    fi
}

# shellcheck source=../../scripts/lib/setup.sh
source "$here/../../scripts/lib/setup.sh"
# shellcheck source=../../scripts/lib/debian-package.sh
source "$here/../../scripts/lib/debian-package.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case $check in
build)
    # From the checkout, as scripts/package builds it: the source package,
    # the program and its debug symbols (cross-built: the binaries alone).
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        build_debian_package "$build/package"
        deb dsc >/dev/null
    else
        build_debian_package "$build/package" "$arch"
    fi
    package=$(deb)
    deb dbgsym >/dev/null
    name=$(basename "$package")
    version=$(debian_version)
    expected="tollaby_${version}_$arch.deb"
    [ "$name" = "$expected" ] || { echo "named $name, expected $expected" >&2; exit 1; }
    dpkg-deb -f "$package" Package Version Architecture Maintainer Section Depends
    # Dependencies come from the binary, so the toolkit's libraries are there,
    # and each is a package of the program's architecture that is installed
    # here (the libraries the program was linked against).
    depends=$(dpkg-deb -f "$package" Depends)
    grep -q 'libwxgtk3.2' <<<"$depends" ||
        { echo "Depends does not name the wxWidgets library" >&2; exit 1; }
    read -r -a dependencies <<<"$(sed -E 's/\([^)]*\)//g; s/[|,]/ /g' <<<"$depends")"
    for dependency in "${dependencies[@]}"; do
        dpkg-query -W "$dependency:$arch" >/dev/null 2>&1 ||
            dpkg-query -W -f='${Architecture}' "$dependency" 2>/dev/null | grep -qx all ||
            { echo "Depends names $dependency, which is no $arch library here" >&2; exit 1; }
    done
    ;;
validate)
    dpkg-deb -x "$(deb)" "$scratch"
    desktop-file-validate "$scratch/usr/share/applications/$app_id.desktop"
    appstreamcli validate --no-net "$scratch/usr/share/metainfo/$app_id.metainfo.xml"
    ;;
lintian)
    # The source package and every binary of the build, by the release's own
    # lintian. lintian leaves a file of its own in the temporary directory
    # each run: here it goes with the scratch directory.
    export TMPDIR=$scratch
    lintian --fail-on error,warning --display-level '>=warning' "$(deb changes)"
    # Bound at load, with the relocations read-only (full RELRO).
    bindnow=$(lintian --display-level '>=info' --tags hardening-no-bindnow,hardening-no-relro "$(deb)")
    [ -z "$bindnow" ] || { echo "$bindnow" >&2; exit 1; }
    ;;
hardening)
    # The program as Debian hardens its own (dpkg-buildflags, hardening=+all):
    # position independent, stack protected, relocations read-only and bound
    # at load, and on arm64, where Debian 13's flags give it and its
    # hardening-check tests it, with branch protection. Not asked: x86's
    # control-flow protection (Debian 13's flags give -fcf-protection, but
    # the linker marks a program only when every object in it is marked, and
    # the C library's start-up files are not: Debian's own /usr/bin/ls fails
    # the check), and branch protection anywhere but arm64, whose feature it
    # is. Fortified calls: below.
    not_asked=(--nocfprotection --nofortify)
    if [[ $(hardening-check --help) == *--nobranchprotection* ]] && [ "$arch" != arm64 ]; then
        not_asked+=(--nobranchprotection)
    fi
    dpkg-deb -x "$(deb)" "$scratch"
    if [ "$arch" != "$(dpkg --print-architecture)" ]; then
        # hardening-check disassembles with objdump: the program's own.
        mkdir "$scratch/tools"
        ln -s "$(command -v "$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-objdump")" \
            "$scratch/tools/objdump"
        PATH=$scratch/tools:$PATH
    fi
    hardening-check "${not_asked[@]}" "$scratch/usr/bin/tollaby"
    # Fortified libc calls cannot show in this binary: its only candidate is
    # std::wstring's wmemcpy, whose sizes are known only at run time. So the
    # compiler is asked instead: each of our sources is built with Debian's
    # preprocessor flags, _FORTIFY_SOURCE among them, as the build's log
    # (debhelper's verbose one) shows.
    cppflags=$(DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
    [[ $cppflags == *-D_FORTIFY_SOURCE=* ]] || { echo "no _FORTIFY_SOURCE in: $cppflags" >&2; exit 1; }
    for source in TollabyApp.cpp TollabyMain.cpp; do
        command=$(grep -E -- "-c [^ ]*/src/$source\$" "$build/package/build.log" | tail -n1)
        [ -n "$command" ] || { echo "the build's log shows no compilation of $source" >&2; exit 1; }
        for flag in $cppflags; do
            [[ " $command " == *" $flag "* ]] || { echo "$source is built without $flag" >&2; exit 1; }
        done
    done
    echo "$cppflags: in every source's compilation"
    ;;
contents)
    # The package holds the files cmake --install puts in place, by name
    # (Debian's policy compresses the manual), and Debian's copyright and
    # changelog; the debug symbols, the program's.
    dpkg-deb -x "$(deb)" "$scratch/deb"
    DESTDIR="$scratch/installed" cmake --install "$build" --prefix /usr >/dev/null
    diff <(cd "$scratch/deb" && find . -type f | grep -v '^\./usr/share/doc/tollaby/' |
               sed 's/\.1\.gz$/.1/' | sort) \
         <(cd "$scratch/installed" && find . -type f | sort)
    diff <(cd "$scratch/deb" && find ./usr/share/doc/tollaby -type f | sort) \
         <(printf '%s\n' ./usr/share/doc/tollaby/changelog.Debian.gz ./usr/share/doc/tollaby/copyright)
    dpkg-deb -c "$(deb dbgsym)" | grep '/usr/lib/debug/.build-id/.*\.debug$' >/dev/null ||
        { echo "the debug symbols' package holds no symbols" >&2; exit 1; }
    "$here/../harness/with-xvfb" "$here/open-and-close" "${emulator[@]}" "$scratch/deb/usr/bin/tollaby"
    ;;
install)
    if [ -z "${CI:-}" ]; then
        echo "skipped: installs for real only where CI is set"
        exit 77
    fi
    # shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
    if dpkg-query -W -f='${db:Status-Status}' tollaby 2>/dev/null | grep -qv '^not-installed$'; then
        echo "skipped: a tollaby package is on this machine already, and this check would" \
             "replace and remove it"
        exit 77
    fi
    package=$(deb)
    # Removed again whatever happens below: the machine is left as it was.
    trap 'as_root dpkg -r tollaby >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT
    as_root "$here/../../scripts/lib/apt-get-in-turn" install -y -q --no-install-recommends "$package"
    dpkg-query -L tollaby | sort > "$scratch/files"
    [ "$(command -v tollaby)" = /usr/bin/tollaby ] || { echo "tollaby is not on PATH" >&2; exit 1; }
    "$here/../harness/with-xvfb" "$here/open-and-close" tollaby
    # Installed, it finds its translations: Czech on a Czech desktop.
    TOLLABY=tollaby "$here/../harness/with-xvfb" "$here/../harness/with-accessibility" \
        /usr/bin/python3 "$here/../e2e/e2e_tests.py" Locales

    as_root dpkg -r tollaby
    state=$(dpkg-query -W -f='${db:Status-Status}' tollaby 2>/dev/null || echo not-installed)
    [ "$state" = not-installed ] || { echo "tollaby is left $state" >&2; exit 1; }
    left=0
    while read -r path; do
        if [ -f "$path" ] || [ -L "$path" ]; then
            echo "left behind: $path" >&2
            left=1
        fi
    done < "$scratch/files"
    exit $left
    ;;
piuparts)
    # Into a clean Debian with nothing but what the package declares, as
    # Debian's QA installs every package: install, remove, install again,
    # purge. The clean system is kept in the cache for a week.
    as_root_in_a_clean_system
    cache=$cache/piuparts
    base=$cache/$codename.tgz
    mkdir -p "$cache"
    find "$cache" -name '*.tgz' -mtime +7 -delete
    if [ -f "$base" ]; then
        origin=(--basetgz "$base")
    else
        origin=(--save "$base")
    fi
    # A file left behind by a dependency, not by Tollaby, is reported as a
    # warning that says so; anything of Tollaby's fails.
    piuparts --distribution "$codename" --mirror "$(debian_mirror)" "${origin[@]}" \
        --install-remove-install --warn-on-others \
        --scriptsdir /etc/piuparts/scripts --scriptsdir "$here/piuparts" \
        --log-file "$scratch/piuparts.log" "$(deb)" >/dev/null || {
        grep -v " DEBUG: " "$scratch/piuparts.log" | tail -n 40 >&2
        exit 1
    }
    awk '/(Warning|WARN):/ { show = 1 } show && /^$/ { show = 0 } show' "$scratch/piuparts.log"
    grep -E 'PASS:' "$scratch/piuparts.log"
    ;;
from-source)
    # The source package alone, in a clean system of this release, as any
    # Debian machine (or Debian's build daemons) builds it: its build
    # dependencies from the archive, then dpkg-buildpackage. It makes the
    # same packages, byte for byte.
    as_root_in_a_clean_system
    testbed=$scratch/testbed
    root_testbed "$codename" "$testbed"
    dsc=$(deb dsc)
    mkdir "$testbed/source"
    # The .dsc and the files it names, nothing else of the checkout.
    cp "$dsc" "$testbed/source/"
    sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]* [0-9]* //p' "$dsc" |
        while read -r file; do cp "$(dirname "$dsc")/$file" "$testbed/source/"; done
    with_root_mounted "$testbed" chroot "$testbed" sh -ec '
        cd /source
        export DEBIAN_FRONTEND=noninteractive
        apt-get -q update >/dev/null
        apt-get -q -y --no-install-recommends build-dep ./*.dsc >/dev/null
        dpkg-source -x ./*.dsc built >/dev/null
        cd built && dpkg-buildpackage -us -uc -b >/dev/null 2>&1' || {
        echo "the source package did not build in a clean $codename" >&2
        exit 1
    }
    for built in "$testbed"/source/tollaby*_"$arch".deb; do
        cmp "$built" "$build/package/${built##*/}" ||
            { echo "${built##*/} built from the source package differs" >&2; exit 1; }
        echo "the same from the source package alone: ${built##*/}"
    done
    ;;
autopkgtest)
    # The package's own tests (debian/tests), as Debian's CI runs them: by
    # autopkgtest, on the package installed in a clean system of this
    # release (a fresh one each run), tests from its source package.
    as_root_in_a_clean_system
    root_testbed "$codename" "$scratch/testbed"
    with_root_mounted "$scratch/testbed" autopkgtest --output-dir "$scratch/out" \
        "$(deb)" "$(deb dsc)" -- chroot "$scratch/testbed" >"$scratch/autopkgtest.log" 2>&1 || {
        tail -n 60 "$scratch/autopkgtest.log" >&2
        for log in "$scratch"/out/installed-stdout "$scratch"/out/installed-stderr; do
            [ ! -s "$log" ] || { echo "--- ${log##*/}"; tail -n 80 "$log"; } >&2
        done
        exit 1
    }
    grep -E '^installed ' "$scratch/out/summary"
    ;;
*)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac
