# shellcheck shell=bash
# Clean Debian systems in a directory, for running this checkout's commands
# as a newcomer on a fresh machine of a release: a root made by debootstrap
# from the machine's own mirror, with that release's updates and security
# suites, an ordinary account "newcomer" with sudo, and a clone of the
# checkout's commit in its home. Sourced after setup.sh; everything here
# needs root (debootstrap, chroot, mounts).
#
#   root_base CODENAME         the clean system, kept as a tar in the cache
#                              for a week (prints its path)
#   root_make CODENAME         a new root from it, in ROOT_DIR, with the
#                              account and the clone; root_done removes it
#   in_root COMMAND...         runs a command in that root as root
#   root_testbed CODENAME DIR  a clean system in DIR, for a test to use
#   as_newcomer COMMAND        runs a shell command there as the newcomer,
#                              in the clone, answering yes to what it asks
#   ROOT_BINDS                 directories of the machine's to mount in the
#                              root, each as "DIR:PATH IN THE ROOT"
#
# The roots share the clean systems and the packages downloaded into them
# (linked into each root, and kept when it is removed), which change only
# under a lock, so that several run side by side.

ROOTS_CACHE=${TOLLABY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tollaby}/fresh-debian

# The machine's mirror of Debian's security updates, if it takes them.
debian_security_mirror() {
    # shellcheck disable=SC2016 # $(REPO_URI) is apt's placeholder, not the shell's
    apt-get indextargets --format '$(REPO_URI)' 'Label: Debian-Security' 'Target-Of: deb' |
        head -n1 | sed 's:/*$::'
}

root_lock() {
    mkdir -p "$ROOTS_CACHE"
    exec 9>"$ROOTS_CACHE/lock"
    flock 9
}

root_unlock() {
    flock --unlock 9
}

root_base() {
    local codename=$1 base made security recipe
    # Named by its recipe too: a base made otherwise is made again.
    recipe=$(declare -f root_base debian_security_mirror | sha256sum | cut -c1-8)
    base=$ROOTS_CACHE/$codename-$recipe.tar
    root_lock
    find "$ROOTS_CACHE" -maxdepth 1 -name '*.tar' -mtime +7 -delete
    if [ ! -f "$base" ]; then
        # Renewed with the base: its downloads, and what older recipes made.
        rm -rf "$ROOTS_CACHE/archives-$codename" "$ROOTS_CACHE/archives"
        rm -f "$ROOTS_CACHE/$codename".tar "$ROOTS_CACHE/$codename"-*.tar
        echo "Making a clean $codename root (debootstrap, minbase with sudo and git)..." >&2
        made=$(mktemp -d)
        # A debootstrap older than the release knows no script for it; a
        # release still in testing is made as unstable is.
        local script=()
        [ -e "/usr/share/debootstrap/scripts/$codename" ] || script=(/usr/share/debootstrap/scripts/sid)
        unshare --mount --propagation private \
            debootstrap --variant=minbase --include=sudo,git,ca-certificates \
            "$codename" "$made" "$(debian_mirror)" "${script[@]}" \
            >"$ROOTS_CACHE/debootstrap-$codename.log" 2>&1 || {
            tail -n 20 "$ROOTS_CACHE/debootstrap-$codename.log" >&2
            rm -rf --one-file-system "$made"
            root_unlock
            return 1
        }
        # As a machine of that release is set up: its updates and, where
        # this machine takes them, its security updates.
        rm -f "$made/etc/apt/sources.list"
        {
            echo "Types: deb"
            echo "URIs: $(debian_mirror)"
            echo "Suites: $codename $codename-updates"
            echo "Components: main"
            echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
            security=$(debian_security_mirror)
            if [ -n "$security" ]; then
                echo
                echo "Types: deb"
                echo "URIs: $security"
                echo "Suites: $codename-security"
                echo "Components: main"
                echo "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
            fi
        } >"$made/etc/apt/sources.list.d/debian.sources"
        tar -C "$made" --exclude='./var/cache/apt/archives/*.deb' -cf "$base.new" .
        mv "$base.new" "$base"
        rm -rf --one-file-system "$made"
    fi
    root_unlock
    echo "$base"
}

# The certificate authorities this machine trusts beyond Debian's own (a
# proxy's), so that what reaches the network through the machine reaches it
# from the root too, as a user's machine has its own.
machine_authorities() {
    local dir=$1
    /usr/bin/python3 - "$dir" <<'PYTHON'
import os, re, sys
pem = re.compile(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----", re.S)
def read(path):
    try:
        with open(path) as bundle:
            return pem.findall(bundle.read())
    except OSError:
        return []
root = sys.argv[1]
known = set(read(root + "/etc/ssl/certs/ca-certificates.crt"))
extra = [c for c in read("/etc/ssl/certs/ca-certificates.crt") if c not in known]
os.makedirs(root + "/usr/local/share/ca-certificates", exist_ok=True)
for number, certificate in enumerate(extra):
    with open(root + "/usr/local/share/ca-certificates/machine-%d.crt" % number, "w") as out:
        out.write(certificate + "\n")
print(len(extra))
PYTHON
}

# What a root reaches the network with: the machine's resolver, its name,
# its apt settings (a proxy, how old a Release may be) and the certificate
# authorities it trusts beyond Debian's.
root_network() {
    local dir=$1
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    # The machine's name resolves, as on any installed system (sudo asks).
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$(hostname)" >"$dir/etc/hosts"
    apt-config dump | grep -E '^Acquire::' >"$dir/etc/apt/apt.conf.d/00machine" || true
    if [ "$(machine_authorities "$dir")" -gt 0 ]; then
        chroot "$dir" update-ca-certificates >/dev/null 2>&1
    fi
}

# A clean system of CODENAME in DIR, as a testbed: the root's base, and the
# network.
root_testbed() {
    local codename=$1 dir=$2 base
    base=$(root_base "$codename") || return 1
    mkdir -p "$dir"
    tar -C "$dir" -xf "$base"
    chmod 755 "$dir"
    root_network "$dir"
}

# Makes the root (ROOT_DIR) from the clean system of CODENAME, for the
# checkout CHECKOUT (the commit, as a clone).
root_make() {
    local codename=$1 checkout=$2 base
    base=$(root_base "$codename") || return 1
    ROOT_CODENAME=$codename
    root_lock
    # A root that a killed run left behind (no run lasts two hours).
    find "$ROOTS_CACHE" -maxdepth 1 -name 'root.*' -mmin +120 -exec rm -rf --one-file-system {} +
    ROOT_SCRATCH=$(mktemp -d "$ROOTS_CACHE/root.XXXXXX")
    ROOT_DIR=$ROOT_SCRATCH/root
    mkdir "$ROOT_DIR"
    tar -C "$ROOT_DIR" -xf "$base"
    chmod 755 "$ROOT_DIR"  # made by mktemp, as the base was: its / is everyone's
    mkdir -p "$ROOTS_CACHE/archives-$codename"
    cp -l "$ROOTS_CACHE/archives-$codename/"*.deb "$ROOT_DIR/var/cache/apt/archives/" 2>/dev/null || true
    root_unlock
    root_network "$ROOT_DIR"
    chroot "$ROOT_DIR" useradd --create-home --shell /bin/bash newcomer
    echo "newcomer ALL=(ALL:ALL) NOPASSWD: ALL" >"$ROOT_DIR/etc/sudoers.d/newcomer"
    git -c safe.directory='*' clone --quiet --no-hardlinks "$checkout" "$ROOT_DIR/home/newcomer/tollaby"
    chroot "$ROOT_DIR" chown -R newcomer:newcomer /home/newcomer/tollaby
}

# What apt downloaded in the root is kept for the next one; then the root goes.
root_done() {
    [ -n "${ROOT_SCRATCH:-}" ] || return 0
    root_lock
    cp -l --no-clobber "$ROOT_DIR/var/cache/apt/archives/"*.deb \
        "$ROOTS_CACHE/archives-$ROOT_CODENAME/" 2>/dev/null || true
    root_unlock
    rm -rf --one-file-system "$ROOT_SCRATCH"
    ROOT_SCRATCH=
}

# Runs in the root, in namespaces of its own (mounts, processes), with a
# /tmp and a /run of its own as a booted machine has them: nothing is left
# mounted or running on the machine when it ends. The shell that makes the
# namespace stays its first process, which as init does reaps the processes
# whose parents have ended (a process left unreaped looks alive).
in_root() {
    with_root_mounted "$ROOT_DIR" chroot "$ROOT_DIR" "$@"
}

# Runs a command (from outside the root: autopkgtest's, say) with the root at
# DIR mounted as in_root mounts it.
with_root_mounted() {
    # shellcheck disable=SC2016 # the inner shell expands them
    binds=$(printf '%s\n' "${ROOT_BINDS[@]:-}") unshare --mount --pid --fork --propagation private bash -c '
        set -e
        root=$1; shift
        # Its / a mount point, as a booted machine'"'"'s is (unshare
        # --propagation in it needs one).
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mkdir -m 1777 "$root/tmp/.X11-unix" "$root/tmp/.ICE-unix"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        mkdir -p "$root/run/lock" "$root/run/user"
        while IFS= read -r bind; do
            [ -n "$bind" ] || continue
            mkdir -p "$root${bind#*:}"
            mount --bind "${bind%%:*}" "$root${bind#*:}"
        done <<<"$binds"
        "$@" 0<&0 &
        wait $!' in-root "$@"
}

# Prints what the command said, and returns its status.
as_newcomer() {
    in_root su --login newcomer --command "cd ~/tollaby && $1" < <(yes) 2>&1
}
