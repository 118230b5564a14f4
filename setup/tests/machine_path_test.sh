#!/usr/bin/env bash
# The packages' machine path, as root, without touching the host: inside private mount, network
# and process namespaces, with overlay file systems over /usr, /etc, /var and /run, the medium's
# installer installs the packages with apt-get, the installed agent answers with a first account,
# a component-only install leaves the agent registered (and, under a service manager, started
# again), and apt-get purge leaves no unit, no registration and no state.
#
# Two passes: first as the machine is (no systemd running here: the units are enabled for the next
# boot and the start is said to be skipped), then with a small stand-in for the service manager
# (a systemctl that starts the unit's ExecStart program, in the namespace only, inside the
# sandbox the unit asks for as far as mounts and setpriv can make it), so that the packages'
# start, restart and stop are exercised too. Besides: a failed install (from the installer, and
# from the wizard while the agent runs), the group kelm whose members reach the agent's local
# channel, and systemd-analyze's verdict on the units. Everything started inside ends with the
# namespace; the overlays' upper layers are removed afterwards.
#   machine_path_test.sh MEDIUM_DIR TOOLS_BIN_DIR
set -euo pipefail

medium_dir=$1
tools=$2

if [ -z "${KELM_MACHINE_TEST_WORK:-}" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "SKIPPED: the machine path needs root (it runs inside its own namespaces)"
        exit 77
    fi
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIPPED: no private mount namespace can be made here"
        exit 77
    fi
    if [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ]; then
        echo "systemd is PID 1 on this host; the namespaces never reach it: both passes run as below"
    else
        echo "systemd is not PID 1 on this host: pass 1 is this machine's own case (the start skipped)"
    fi
    work=$(mktemp -d /tmp/kelm-machine-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    rc=0
    KELM_MACHINE_TEST_WORK=$work KELM_HOST_MNT_NS=$(readlink /proc/self/ns/mnt) \
        timeout --kill-after=10 600 \
        unshare --mount --propagation private --net --pid --fork --mount-proc "$0" "$@" || rc=$?
    exit "$rc"
fi

# ---- inside the namespaces ----
work=$KELM_MACHINE_TEST_WORK
fail() {
    echo "FAILED: $*" >&2
    # What the packages' scripts said, as apt-get kept it.
    [ ! -f /var/log/apt/term.log ] || { echo "-- the end of apt's log:" >&2; tail -n 40 /var/log/apt/term.log >&2; }
    # And what the services the stand-in started said.
    for log in "$sm"/*.log; do
        [ ! -f "$log" ] || { echo "-- the end of $log:" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}
[ "$(readlink /proc/self/ns/mnt)" != "$KELM_HOST_MNT_NS" ] || fail "not in a mount namespace of our own"
# dpkg writes through /lib, /bin and /sbin too: they must lead into the overlaid /usr.
for d in bin sbin lib lib64; do
    [ ! -e "/$d" ] || [ "$(readlink "/$d")" = "usr/$d" ] || fail "/$d is not a link into /usr; nothing is touched"
done
for d in usr etc var run; do
    mkdir -p "$work/$d.upper" "$work/$d.work"
    mount -t overlay "kelm-$d" -o "lowerdir=/$d,upperdir=$work/$d.upper,workdir=$work/$d.work" "/$d"
    [ "$(findmnt -n -o FSTYPE --target "/$d")" = overlay ] || fail "/$d is not an overlay; nothing is touched"
done
ip link set lo up

unset KELM_ROOT
# The installer's caller may have these; the machine's units and registrations must not take them.
export KELM_PORT_BASE=17999 KELM_BROADCAST=127.0.0.9
agent_env=(env -u KELM_PORT_BASE -u KELM_BROADCAST)

packages=$medium_dir/packages
medium=$medium_dir/medium
sm=/run/kelm-test-service-manager
all_parts='-PART="$Remote$Local$Server$Agent$I2O$MV$SC"'
io_key='HKLM\SOFTWARE\Velkari Technology, Inc.\Message Agent\IO_CLSID'

# The real service manager is never asked, whatever runs on the host: systemctl in the namespace is
# the stand-in, and /run/systemd/system says whether "systemd runs".
mkdir -p "$sm"
# What a unit asks of its sandbox, made in the mount namespace this runs in; then the program.
# (Address families, system call filters and the kernel's tunables are systemd's alone.)
cat > "$sm/sandbox" <<'EOF'
#!/bin/bash
set -e
unit=$1
shift
key() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
ro() { [ ! -d "$1" ] || { mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"; }; }
for d in $(key StateDirectory); do mkdir -p "/var/lib/$d"; done
for d in $(key LogsDirectory); do mkdir -p "/var/log/$d"; done
for d in $(key RuntimeDirectory); do mkdir -p "/run/$d"; done
if [ "$(key PrivateDevices)" = yes ]; then
    dev=$(mktemp -d /run/kelm-dev-XXXXXX)
    mount -t tmpfs -o mode=0755 kelm-dev "$dev"
    for n in null zero full random urandom tty; do touch "$dev/$n"; mount --bind "/dev/$n" "$dev/$n"; done
    ln -s /run/systemd/journal/dev-log "$dev/log"
    mount --move "$dev" /dev
fi
case $(key ProtectSystem) in
    full) for d in /usr /boot /efi /etc; do ro "$d"; done ;;
    strict) for m in $(findmnt -rn -o TARGET | sort -u); do
            # A mount of the host's that cannot be made read-only here (a network namespace's) is said.
            case $m in /proc* | /sys* | /dev*) ;; *) mount -o remount,bind,ro "$m" 2>/dev/null || echo "sandbox: $m stays writable" >&2 ;; esac
        done ;;
esac
for p in $(key ReadWritePaths); do
    p=${p#-}
    [ ! -d "$p" ] || { mount --bind "$p" "$p" && mount -o remount,bind,rw "$p"; }
done
case $(key ProtectHome) in
    yes) for d in /home /root /run/user; do [ ! -d "$d" ] || mount -t tmpfs -o ro,mode=0755 kelm-home "$d"; done ;;
    read-only) for d in /home /root /run/user; do ro "$d"; done ;;
esac
if [ "$(key PrivateTmp)" = yes ]; then
    for d in /tmp /var/tmp; do mount -t tmpfs -o mode=1777 kelm-tmp "$d"; done
fi
opts=()
[ "$(key NoNewPrivileges)" != yes ] || opts+=(--no-new-privs)
caps=$(key CapabilityBoundingSet)
if [ -n "$caps" ]; then
    names=$(tr 'A-Z' 'a-z' <<<"${caps#\~}" | sed 's/cap_//g')
    if [ "${caps:0:1}" = '~' ]; then
        bounding=$(sed 's/\([a-z_][a-z_]*\)/-\1/g; s/ /,/g' <<<"$names")
    else
        bounding=-all,$(sed 's/\([a-z_][a-z_]*\)/+\1/g; s/ /,/g' <<<"$names")
    fi
    opts+=(--bounding-set "$bounding")
fi
exec setpriv "${opts[@]}" -- "$@"
EOF
chmod 755 "$sm/sandbox"
rm -f /usr/bin/systemctl
cat > /usr/bin/systemctl <<'EOF'
#!/bin/bash
# Stand-in service manager of the machine-path test (inside its namespace only).
sm=/run/kelm-test-service-manager
args=()
for a in "$@"; do
    case $a in --system|--quiet|--no-legend|--no-pager|--root=/|--preset-mode=*|--) ;; *) args+=("$a") ;; esac
done
verb=${args[0]:-}
units=("${args[@]:1}")
# preset works on the files alone, as the real one does without a running manager.
if [ "$verb" = preset ]; then
    for u in "${units[@]}"; do
        for target in $(sed -n 's/^WantedBy=//p' "/lib/systemd/system/$u"); do
            mkdir -p "/etc/systemd/system/$target.wants"
            ln -sf "/lib/systemd/system/$u" "/etc/systemd/system/$target.wants/$u"
        done
    done
    exit 0
fi
echo "$*" >> "$sm/calls"
active() { [ -f "$sm/$1.pid" ] && kill -0 "$(cat "$sm/$1.pid")" 2>/dev/null; }
start() {
    active "$1" && return 0
    local unit=/lib/systemd/system/$1
    [ -f "$unit" ] || { echo "Unit $1 not found." >&2; return 5; }
    local program
    program=$(sed -n 's/^ExecStart=//p' "$unit")
    unshare --mount --propagation private "$sm/sandbox" "$unit" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin $program \
        </dev/null >>"$sm/$1.log" 2>&1 &
    echo $! > "$sm/$1.pid"
    echo "started $1 $!" >> "$sm/events"
}
stop() {
    if active "$1"; then
        local pid
        pid=$(cat "$sm/$1.pid")
        kill -TERM "$pid"
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
        echo "stopped $1 $pid" >> "$sm/events"
    fi
    rm -f "$sm/$1.pid"
}
[ -d /run/systemd/system ] || { echo "System has not been booted with systemd as init system (PID 1). Can't operate." >&2; exit 1; }
rc=0
case $verb in
    # What the manager would see after it: the units there are.
    daemon-reload) echo $(ls /etc/systemd/system/ZODUzAve.service /etc/systemd/system/REDErUve.service \
        /lib/systemd/system/ZODUzAve.service /lib/systemd/system/REDErUve.service 2>/dev/null) >>"$sm/reloads" ;;
    is-enabled) for u in "${units[@]}"; do
            if [ -L "/etc/systemd/system/multi-user.target.wants/$u" ]; then echo enabled; else echo disabled; rc=1; fi
        done ;;
    is-active) for u in "${units[@]}"; do active "$u" || rc=3; done ;;
    start) for u in "${units[@]}"; do start "$u" || rc=$?; done ;;
    stop) for u in "${units[@]}"; do stop "$u"; done ;;
    restart) for u in "${units[@]}"; do stop "$u"; start "$u" || rc=$?; done ;;
    try-restart) for u in "${units[@]}"; do if active "$u"; then stop "$u"; start "$u" || rc=$?; fi; done ;;
    list-units) ;;
    *) echo "stand-in systemctl: $* is not supported" >&2; rc=1 ;;
esac
exit $rc
EOF
chmod 755 /usr/bin/systemctl

step() { echo "== $*"; }
# Runs the medium's installer as the setup wizard does, from the medium's folder (or another),
# with what it writes to standard output and error, as the wizard shows it.
install_parts() {
    (cd "${2:-$medium}" && timeout 300 ./isSetup.exe "$1" 2>&1)
}
apt() {
    timeout 300 env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"
}
expect_line() {  # OUTPUT LINE
    grep -qxF -- "$2" <<<"$1" || fail "expected the line '$2' in:"$'\n'"$1"
}
registry() {
    "${agent_env[@]}" /usr/bin/kelmreg export "$1" 2>/dev/null || true
}
answers() {  # NAME PWD: the installed agent answers a logon over TCP with its tree
    for _ in $(seq 100); do
        if "${agent_env[@]}" "$tools/kelm-agent-client" list "$1" "$2" >"$work/listing" 2>&1; then return 0; fi
        sleep 0.2
    done
    cat "$work/listing" >&2
    return 1
}
deb() { ls "$packages"/"$1"_*.deb; }

check_installed() {  # OUTPUT: what a whole install leaves
    local out=$1
    for unit in ZODUzAve REDErUve; do
        [ -f "/lib/systemd/system/$unit.service" ] || fail "$unit.service was not installed"
        ! grep -q '^Environment=' "/lib/systemd/system/$unit.service" ||
            fail "the machine unit carries the installer's environment: $(cat "/lib/systemd/system/$unit.service")"
        [ -L "/etc/systemd/system/multi-user.target.wants/$unit.service" ] ||
            fail "$unit.service is not enabled: $(ls -l /etc/systemd/system/multi-user.target.wants/ 2>&1)"
    done
    local list
    list=$(registry "$io_key")
    for type in SC_RAID MV_RAID VANTREL_RAID; do
        grep -q "$type" <<<"$list" || fail "$type is not registered with the agent: $list"
    done
    grep -q '/usr/lib/kelm/libtirrow.so' <<<"$(registry 'HKCR\CLSID')" || fail "the component classes name no installed path"
    [ -f /usr/share/kelm/Rebuild.avi ] || fail "the console's rebuild animation was not installed"
    expect_line "$out" "No administrator account yet: create the first one, as root, with: halvorn /i NAME PWD"
    [ "$(tail -n 1 <<<"$out")" = "No administrator account yet: create the first one, as root, with: halvorn /i NAME PWD" ] ||
        fail "the first account's step is not the installer's last line: $out"
}

check_purged() {
    apt purge 'kelm-*' >/dev/null
    dpkg -l 'kelm-*' 2>/dev/null | grep -q '^[ip]i' && fail "packages are left: $(dpkg -l 'kelm-*')"
    local left
    left=$(find /lib/systemd/system /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled \
        /var/lib/systemd/deb-systemd-helper-masked -name 'ZODUzAve*' -o -name 'REDErUve*' 2>/dev/null || true)
    [ -z "$left" ] || fail "units left after the purge: $left"
    for d in /var/lib/kelm /var/log/kelm /run/kelm /etc/kelm /usr/lib/kelm /usr/share/kelm; do
        [ ! -e "$d" ] || fail "$d is left after the purge: $(find "$d" | head)"
    done
    for unit in ZODUzAve.service REDErUve.service; do
        [ ! -f "$sm/$unit.pid" ] || fail "$unit still runs after the purge"
    done
}

# ---- pass 1: no systemd runs here ----
step "pass 1: without a running systemd"
rm -rf /run/systemd/system

step "a failed install leaves no state folder and nothing staged"
# The medium without kelm-sc, beside the wizard and the installer.
broken=$work/broken
mkdir -p "$broken"
cp "$medium/Ostrel.exe" "$medium/isSetup.exe" "$broken/"
(cd "$packages" && cmake -E tar cf "$broken/data2.cab" --format=paxr $(ls | grep -v '^kelm-sc_'))
had_state=no
[ ! -e /var/lib/kelm ] || had_state=yes
out=$(install_parts "$all_parts" "$broken") && fail "the install without kelm-sc succeeded: $out"
grep -q '^issetup: the installation failed: .*data2.cab holds no package kelm-sc$' <<<"$out" ||
    fail "the failed install does not say why: $out"
[ "$had_state" = yes ] || [ ! -e /var/lib/kelm ] || fail "the failed install left /var/lib/kelm: $(ls -la /var/lib/kelm)"
! compgen -G '/var/tmp/kelm-setup-*' >/dev/null || fail "the failed install left its staging: $(ls -d /var/tmp/kelm-setup-*)"

out=$(install_parts "$all_parts") || fail "the install failed: $out"
echo "$out"
# What the administrator reads starts with what was installed, nothing of the tools' chatter.
[ "$(head -n 1 <<<"$out")" = '$Remote: Remote Monitoring Utility installed (kelm-remote 1.0.0)' ] ||
    fail "the installer's account does not start with its own lines: $out"
expect_line "$out" '$Agent: Message Agent installed (kelm-agent 1.0.0)'
expect_line "$out" '$MV: Marovelt Component installed (kelm-mv 1.0.0)'
expect_line "$out" 'ZODUzAve.service: installed, not started: no systemd here; start it with `halvorn -win98` or under systemd'
expect_line "$out" 'REDErUve.service: installed, not started: no systemd here; start it with `pellwick -win98` or under systemd'
# The packages say the same to whoever installs them with apt-get.
for said in 'kelm-agent: installed, not started: no systemd here; start it with `halvorn -win98` or under systemd' \
    'kelm-server: installed, not started: no systemd here; start it with `pellwick -win98` or under systemd'; do
    grep -qF -- "$said" /var/log/apt/term.log || fail "the packages did not say: $said"
done
check_installed "$out"
[ ! -s "$sm/calls" ] || fail "the service manager was asked although it does not run: $(cat "$sm/calls")"
getent group kelm >/dev/null || fail "kelm-common made no group kelm"
if command -v systemd-analyze >/dev/null; then
    verdict=$(systemd-analyze verify --man=no /lib/systemd/system/ZODUzAve.service /lib/systemd/system/REDErUve.service 2>&1) ||
        fail "systemd-analyze verify refuses the units: $verdict"
    [ -z "$verdict" ] || fail "systemd-analyze verify has something to say of the units: $verdict"
else
    echo "systemd-analyze is not installed here: the units are not verified"
fi

step "the first account, then the installed agent answers"
"${agent_env[@]}" /usr/bin/halvorn /i admin secret /s || fail "halvorn /i failed"
"${agent_env[@]}" /usr/bin/halvorn -win98 </dev/null >"$work/agent.log" 2>&1 &
agent=$!
answers admin secret || fail "the installed agent does not answer"

step "an operator in the group kelm reaches the agent through the local channel; another user does not"
useradd --no-create-home --groups kelm kelm-operator || fail "no operator could be added to the group kelm"
useradd --no-create-home kelm-stranger
local_logon() {  # USER
    setpriv --reuid "$1" --regid "$1" --init-groups -- "${agent_env[@]}" "$tools/kelm-agent-client" local admin secret 2>&1
}
said=$(local_logon kelm-operator) || fail "the operator cannot log on through the local channel: $said"
grep -q '^logon: ' <<<"$said" || fail "the local channel gave no logon: $said"
said=$(local_logon kelm-stranger) && fail "a user outside the group kelm reached the local channel: $said"
grep -q 'Permission denied' <<<"$said" || fail "the stranger was refused for another reason: $said"

step "a failed install from the wizard names the agent it stopped"
said=$(cd "$broken" && printf 'type All Components\nnext\nfinish\n' |
    QT_QPA_PLATFORM=offscreen timeout 300 ./Ostrel.exe --script 2>&1) || true
message=$(grep '^message: ' <<<"$said") || fail "the wizard said nothing: $said"
[[ $message == 'message: The installation failed (exit code 1).\nissetup: the installation failed: '*'holds no package kelm-sc'* ]] ||
    fail "the wizard does not show the installer's own line first: $message"
[[ $message == *'\nThese services were stopped and are not running now:\nVelkari RAID message agent' ]] ||
    fail "the wizard does not name the agent it stopped: $message"
for _ in $(seq 100); do kill -0 "$agent" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$agent" 2>/dev/null || fail "the wizard did not stop the agent"
wait "$agent" 2>/dev/null || true

step "purge"
check_purged
getent group kelm >/dev/null || fail "the purge removed the group kelm"

# ---- pass 2: under the service-manager stand-in ----
step "pass 2: with a service manager"
mkdir -p /run/systemd/system
# A container image may forbid packages to start services (policy-rc.d exits 101); the machine
# of this pass allows it.
rm -f /usr/sbin/policy-rc.d
out=$(install_parts "$all_parts") || fail "the install failed: $out"
echo "$out"
for unit in ZODUzAve REDErUve; do
    expect_line "$out" "$unit.service: running"
done
check_installed "$out"
"${agent_env[@]}" /usr/bin/halvorn /i admin secret /s || fail "halvorn /i failed"
answers admin secret || fail "the agent the package started does not answer"
# Both run in the sandboxes their units ask for.
for unit in ZODUzAve REDErUve; do
    systemctl --quiet is-active "$unit.service" || fail "$unit.service did not keep running: $(cat "$sm/$unit.service.log")"
done

step "a component-only install (Other + Marovelt Component)"
apt purge kelm-mv >/dev/null
grep -q MV_RAID <<<"$(registry "$io_key")" && fail "the removed component is still registered"
# The wizard stops the running agent before it starts the installer.
systemctl stop ZODUzAve.service
starts=$(grep -c '^started ZODUzAve.service' "$sm/events")
out=$(install_parts '-PART="$MV"') || fail "the component-only install failed: $out"
echo "$out"
expect_line "$out" '$MV: Marovelt Component installed (kelm-mv 1.0.0)'
expect_line "$out" "ZODUzAve.service: running"
grep -q MV_RAID <<<"$(registry "$io_key")" || fail "the component-only install did not register the component"
systemctl --quiet is-active ZODUzAve.service || fail "the agent was not started again"
[ "$(grep -c '^started ZODUzAve.service' "$sm/events")" -gt "$starts" ] || fail "the agent was not started again"
answers admin secret || fail "the agent started again does not answer"
grep -q MV_RAID "$work/listing" || fail "the agent started again does not list the new component: $(cat "$work/listing")"

step "kelm-agent alone gives a service"
apt purge 'kelm-*' >/dev/null
[ ! -f "$sm/ZODUzAve.service.pid" ] || fail "the purge left the agent running"
apt install "$(deb kelm-common)" "$(deb kelm-agent)" >"$work/apt.log" 2>&1 || fail "apt-get install: $(cat "$work/apt.log")"
systemctl --quiet is-active ZODUzAve.service || fail "kelm-agent alone gives no running service: $(cat "$work/apt.log")"
grep -q 'kelm-agent: no administrator account yet: create the first one with: halvorn /i NAME PWD' "$work/apt.log" ||
    fail "the package does not name the first account's step: $(cat "$work/apt.log")"
# An administrator wrote the agent's own unit into /etc (which the purge removes).
systemctl stop ZODUzAve.service
"${agent_env[@]}" /usr/bin/halvorn -SvcInstall || fail "halvorn -SvcInstall failed"
[ -f /etc/systemd/system/ZODUzAve.service ] || fail "halvorn -SvcInstall wrote no unit"
systemctl start ZODUzAve.service

step "purge"
check_purged
[ -z "$(tail -n 1 "$sm/reloads")" ] || fail "the service manager was last told of the units while these were there: $(tail -n 1 "$sm/reloads")"
echo "the machine path holds: installed, answered, component-only, purged (without systemd and with the stand-in)"
