# shellcheck shell=bash
# The Debian package, as Debian builds its own: a source package (debian/,
# debhelper) built with dpkg-buildpackage, for the release this machine
# runs. Sourced after setup.sh.
#
#   debian_version            the version built for this release
#   build_debian_package OUT [ARCH]
#                             the source package and the binary packages,
#                             with their debug symbols (for ARCH when
#                             cross-built: binaries alone), into OUT

# Debian's releases by their codenames. A release still in testing has its
# number before it has its VERSION_ID.
debian_number() {
    case $1 in
    bookworm) echo 12 ;;
    trixie) echo 13 ;;
    forky) echo 14 ;;
    duke) echo 15 ;;
    *) return 1 ;;
    esac
}

# One version for each release, the changelog's as a build for that release
# (<version>~deb<release>u<build>, as 1.0.0-1~deb12u1): lower than the next
# release's, so that a machine upgraded to it takes that release's over. On
# testing the build is u0, lower than the release's first (u1), which a
# machine that followed testing into the release then takes.
debian_version() {
    local base codename number build=1
    base=$(dpkg-parsechangelog -l "$ROOT/debian/changelog" -SVersion)
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    number=$(debian_number "$codename") ||
        { echo "Tollaby knows no Debian release named $codename" >&2; return 1; }
    [ -n "$(. /etc/os-release && echo "${VERSION_ID:-}")" ] || build=0
    echo "$base~deb${number}u$build"
}

build_debian_package() {
    local out=$1 arch=${2:-} version upstream codename tree epoch
    version=$(debian_version) || return 1
    upstream=${version%%-*}
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    rm -rf "$out/work"
    mkdir -p "$out"
    tree=$out/work/tollaby-$upstream
    copy_checkout "$tree"
    epoch=$(dpkg-parsechangelog -l "$tree/debian/changelog" -STimestamp)
    # The upstream sources, as a release publishes them: the same bytes
    # from the same files.
    tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
        --exclude="tollaby-$upstream/debian" -C "$out/work" -cf - "tollaby-$upstream" |
        xz -6 -T1 >"$out/work/tollaby_$upstream.orig.tar.xz"
    # The newest entry names the version and the release it is built for.
    sed -i "1s/^tollaby ([^)]*) [^;]*;/tollaby ($version) $codename;/" "$tree/debian/changelog"
    local what=(-us -uc)
    [ -z "$arch" ] || what+=(-a "$arch" -B)
    (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage "${what[@]}") \
        >"$out/work/build.log" 2>&1 || {
        tail -n 40 "$out/work/build.log" >&2
        echo "dpkg-buildpackage failed; the whole log: $out/work/build.log" >&2
        return 1
    }
    find "$out" -maxdepth 1 -type f -name 'tollaby[_-]*' -delete
    find "$out/work" -maxdepth 1 -type f -name 'tollaby[_-]*' -exec mv -t "$out" {} +
    mv "$out/work/build.log" "$out/build.log"
    rm -rf "$out/work"
}
