#!/usr/bin/env bash
# A one-node Slurm cluster on 127.0.0.1 for the tests: munged, slurmctld and slurmd started as this
# shell's own processes, with every file under one temporary folder.
#   source tests/wedge/slurm_cluster.sh
#   slurm_start FOLDER    # writes FOLDER/slurm.conf, starts the daemons, exports SLURM_CONF
#   slurm_stop            # stops the daemons started here, by their process ids
# slurm_start returns 77 (the ctest "skipped" code) when the Slurm programs are missing and cannot
# be installed.

slurm_pids=()

slurm_install_if_missing() {
  local missing=()
  for program in sbatch squeue slurmctld slurmd munged; do
    command -v "$program" >/dev/null 2>&1 || missing+=("$program")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "slurm test: missing ${missing[*]}; installing slurmctld slurmd slurm-client munge" >&2
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo -n)
  if ! { "${sudo_cmd[@]}" apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
           --no-install-recommends slurmctld slurmd slurm-client munge; } >&2; then
    return 1
  fi
}

# A loopback TCP port that nothing listens on now.
slurm_free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

slurm_wait_for() {  # seconds, command...
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

slurm_node_idle() {
  sinfo -h -N -o '%T' 2>/dev/null | grep -q -E '^(idle|mixed|allocated)'
}

slurm_start() {
  local root=$1
  if ! slurm_install_if_missing; then
    echo "slurm test: skipped: the Slurm programs are missing and could not be installed" >&2
    return 77
  fi
  mkdir -p "$root"/{state,spool,log,munge}
  chmod 711 "$root/munge"
  local user host cpus ctld_port slurmd_port
  user=$(id -un)
  host=$(hostname -s)
  cpus=$(nproc)
  ctld_port=$(slurm_free_port)
  slurmd_port=$(slurm_free_port)
  while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(slurm_free_port); done

  dd if=/dev/urandom of="$root/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$root/munge/munge.key"
  munged --foreground --force --key-file="$root/munge/munge.key" \
    --socket="$root/munge/munge.socket" --pid-file="$root/munge/munged.pid" \
    --log-file="$root/log/munged.log" --seed-file="$root/munge/munged.seed" \
    >>"$root/log/munged.out" 2>&1 &
  slurm_pids+=($!)

  cat > "$root/slurm.conf" <<CONF
ClusterName=quillmere-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$root/munge/munge.socket
StateSaveLocation=$root/state
SlurmdSpoolDir=$root/spool
SlurmctldPidFile=$root/slurmctld.pid
SlurmdPidFile=$root/slurmd.pid
SlurmctldLogFile=$root/log/slurmctld.log
SlurmdLogFile=$root/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdTimeout=60
InactiveLimit=0
MinJobAge=300
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$root/slurm.conf

  if ! slurm_wait_for 20 test -S "$root/munge/munge.socket"; then
    echo "slurm test: munged did not start" >&2
    slurm_show_logs "$root"
    return 1
  fi
  slurmctld -D -i -f "$root/slurm.conf" >>"$root/log/slurmctld.out" 2>&1 &
  slurm_pids+=($!)
  slurmd -D -f "$root/slurm.conf" -N "$host" >>"$root/log/slurmd.out" 2>&1 &
  slurm_pids+=($!)
  if ! slurm_wait_for 60 slurm_node_idle; then
    echo "slurm test: the node did not come up" >&2
    sinfo -N >&2 || true
    slurm_show_logs "$root"
    return 1
  fi
}

# The last lines of every daemon's log, for a test that failed.
slurm_show_logs() {
  local file
  for file in "$1"/log/*; do
    echo "--- $file" >&2
    tail -n 15 "$file" >&2
  done
}

slurm_stop() {
  local i
  # slurmd, slurmctld, then munged: the reverse of the start.
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    kill "${slurm_pids[$i]}" 2>/dev/null || true
  done
  for ((i = ${#slurm_pids[@]} - 1; i >= 0; i--)); do
    local pid=${slurm_pids[$i]} waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  done
  slurm_pids=()
}
