#!/usr/bin/env bash
# The packages' machine path, as root, without touching the host: inside private mount, network
# and process namespaces, with overlay file systems over /usr, /etc, /var and /run, the medium's
# installer installs the packages with apt-get, the installed agent answers with a first account,
# a component-only install leaves the agent registered (and, under a service manager, started
# again), and apt-get purge leaves no unit, no registration and no state.
#
# Two passes: first as the machine is (no systemd running here: the units are enabled for the next
# boot and the start is said to be skipped), then with a small stand-in for the service manager
# (a systemctl that starts the unit's ExecStart program, in the namespace only), so that the
# packages' start, restart and stop are exercised too. Everything started inside ends with the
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
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin $program </dev/null >>"$sm/$1.log" 2>&1 &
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
    daemon-reload) ;;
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
# Runs the medium's installer as the setup wizard does, from the medium's folder.
install_parts() {
    (cd "$medium" && timeout 300 ./isSetup.exe "$1")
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
out=$(install_parts "$all_parts") || fail "the install failed: $out"
echo "$out"
expect_line "$out" '$Agent: Message Agent installed (kelm-agent 1.0.0)'
expect_line "$out" '$MV: Marovelt Component installed (kelm-mv 1.0.0)'
for unit in ZODUzAve REDErUve; do
    expect_line "$out" "$unit.service: enabled for the next boot; not started, because systemd is not running here"
done
check_installed "$out"
[ ! -s "$sm/calls" ] || fail "the service manager was asked although it does not run: $(cat "$sm/calls")"

step "the first account, then the installed agent answers"
"${agent_env[@]}" /usr/bin/halvorn /i admin secret /s || fail "halvorn /i failed"
"${agent_env[@]}" /usr/bin/halvorn -win98 </dev/null >"$work/agent.log" 2>&1 &
agent=$!
answers admin secret || fail "the installed agent does not answer"
kill -TERM "$agent" 2>/dev/null || true
wait "$agent" 2>/dev/null || true

step "purge"
check_purged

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

step "purge"
check_purged
echo "the machine path holds: installed, answered, component-only, purged (without systemd and with the stand-in)"
