#!/usr/bin/env bash
# A one-node Slurm cluster of its own, kept wholly in one folder: munged with
# its own key and socket, slurmctld and slurmd listening on 127.0.0.1 only, on
# ports free when it starts, so that several such clusters (and a real one)
# can run on one machine at once. It is for trying scripts/farm-slurm.sh on
# one machine and for the farm test; a studio submits to its own cluster.
#
#   scripts/farm-local-cluster.sh start DIR [--watch PID]
#   scripts/farm-local-cluster.sh stop DIR
#
# start makes DIR (which must be empty or missing), starts the three daemons,
# waits until the node takes jobs and prints the line SLURM_CONF=DIR/slurm.conf
# to use with sbatch, squeue and farm-slurm.sh. With --watch PID a watcher
# stops the cluster when the process PID ends, so that a test killed half way
# leaves no daemon behind. stop cancels the cluster's jobs and ends every
# process start began (by the ids it wrote down), then the job steps the node
# left. Exit codes: 0 done; 2 bad arguments; 3 this machine cannot run the
# cluster (not root, or munge or slurm-wlm missing: scripts/deps.sh --farm);
# 1 a daemon did not come up (its log is printed).
set -euo pipefail

usage() {
  echo "usage: farm-local-cluster.sh start DIR [--watch PID] | stop DIR" >&2
  exit 2
}

# The time the process started, in clock ticks after boot ("" when it is gone).
start_time() {
  local stat
  read -r stat 2> /dev/null < "/proc/$1/stat" || return 0
  stat=${stat##*) }
  # Field 22 of the whole line is the 20th after the name.
  set -- $stat
  echo "${20}"
}

stop_cluster() {
  local dir=$1
  [ -d "$dir" ] || return 0
  local conf="$dir/slurm.conf" pid name proc i
  if [ -f "$conf" ] && [ -f "$dir/pids/slurmctld" ]; then
    # The jobs first, so that their steps end with them.
    SLURM_CONF=$conf timeout 10 scancel --quiet --full --user="$(id -u)" 2>/dev/null || true
    for ((i = 0; i < 20; i++)); do
      [ -z "$(SLURM_CONF=$conf timeout 5 squeue --noheader 2>/dev/null)" ] && break
      sleep 0.5
    done
  fi
  # The daemons' own children (slurmctld's script daemon), by their parent's id.
  local ids=() children=() stat rest ppid
  for name in slurmd slurmctld munged; do
    [ -f "$dir/pids/$name" ] && ids+=("$(cat "$dir/pids/$name")")
  done
  for proc in /proc/[0-9]*; do
    read -r stat 2> /dev/null < "$proc/stat" || continue
    rest=${stat##*) }
    read -r _ ppid _ <<< "$rest"
    for pid in "${ids[@]}"; do
      [ "$ppid" = "$pid" ] && children+=("${proc#/proc/}")
    done
  done
  for name in watcher slurmd slurmctld munged; do
    [ -f "$dir/pids/$name" ] || continue
    pid=$(cat "$dir/pids/$name")
    [ "$pid" = "$$" ] && continue
    kill -TERM "$pid" 2>/dev/null || true
  done
  # What has not ended in five seconds is killed, if its id still names the
  # same process (the time it started tells).
  local started=()
  for pid in "${ids[@]}" "${children[@]}"; do started+=("$pid:$(start_time "$pid")"); done
  for pid in "${started[@]}"; do
    for ((i = 0; i < 50; i++)); do
      kill -0 "${pid%%:*}" 2>/dev/null || break
      sleep 0.1
    done
    [ "${pid%%:*}:$(start_time "${pid%%:*}")" = "$pid" ] && kill -KILL "${pid%%:*}" 2>/dev/null || true
  done
  # Job steps are slurmd's children but outlive it; each carries the
  # cluster's configuration in its environment, which tells ours apart.
  local comm
  for proc in /proc/[0-9]*; do
    comm=""
    read -r comm 2> /dev/null < "$proc/comm" || true
    [ "$comm" = slurmstepd ] || continue
    if tr '\0' '\n' 2> /dev/null < "$proc/environ" | grep -qxF "SLURM_CONF=$conf"; then
      kill -KILL "${proc#/proc/}" 2>/dev/null || true
    fi
  done
  rm -f "$dir"/pids/*
}

# Three TCP ports free on 127.0.0.1 now: the controller's, the node's and
# the first of the range srun listens on.
free_ports() {
  python3 - <<'EOF'
import socket
held = []
for _ in range(3):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

start_cluster() {
  local dir=$1 watch=$2
  if [ "$(id -u)" != 0 ]; then
    echo "farm-local-cluster.sh: the cluster's node runs jobs as their users, which needs root" >&2
    exit 3
  fi
  local tool
  for tool in munged mungekey slurmctld slurmd sbatch squeue sinfo scancel python3; do
    if ! command -v "$tool" > /dev/null && [ ! -x "/usr/sbin/$tool" ]; then
      echo "farm-local-cluster.sh: $tool is not installed (scripts/deps.sh --farm installs munge and slurm-wlm)" >&2
      exit 3
    fi
  done
  export PATH="$PATH:/usr/sbin"
  if [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    echo "farm-local-cluster.sh: $dir: not empty; the cluster needs a folder of its own" >&2
    exit 2
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 700 "$dir"
  mkdir -p "$dir"/{munge,state,spool,log,pids}
  chmod 700 "$dir/munge"
  mungekey --create --keyfile="$dir/munge/munge.key" --force
  chmod 600 "$dir/munge/munge.key"

  local host ctld_port node_port srun_port cpus
  host=$(hostname -s)
  read -r ctld_port node_port srun_port <<< "$(free_ports)"
  cpus=$(nproc)
  cat > "$dir/slurm.conf" <<EOF
# A one-node cluster of farm-local-cluster.sh, on 127.0.0.1 only.
ClusterName=qelfarm
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SrunPortRange=$srun_port-$((srun_port + 20))
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/state/slurmctld.pid
SlurmdPidFile=$dir/spool/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MailProg=/bin/true
SlurmdTimeout=60
InactiveLimit=0
KillWait=5
MinJobAge=300
NodeName=qelnode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=farm Nodes=qelnode Default=YES MaxTime=INFINITE State=UP OverSubscribe=NO
EOF
  export SLURM_CONF="$dir/slurm.conf"

  # Each daemon in the foreground of a session of its own, so that its id is
  # the one written down and no terminal signal of the caller reaches it.
  setsid munged --foreground --force --key-file="$dir/munge/munge.key" --socket="$dir/munge/munge.socket" \
    --pid-file="$dir/munge/munged.pid" --seed-file="$dir/munge/munged.seed" --log-file="$dir/log/munged.log" \
    < /dev/null > "$dir/log/munged.out" 2>&1 &
  echo $! > "$dir/pids/munged"
  wait_for "munged" "$dir" test -S "$dir/munge/munge.socket"

  setsid slurmctld -D -f "$dir/slurm.conf" < /dev/null > "$dir/log/slurmctld.out" 2>&1 &
  echo $! > "$dir/pids/slurmctld"
  wait_for "slurmctld" "$dir" sinfo --noheader
  setsid slurmd -D -f "$dir/slurm.conf" -N qelnode < /dev/null > "$dir/log/slurmd.out" 2>&1 &
  echo $! > "$dir/pids/slurmd"
  wait_for "slurmd" "$dir" node_idle

  if [ -n "$watch" ]; then
    # The watcher keeps the ids itself, in case the folder goes first.
    setsid bash -c '
      dir=$1 owner=$2 script=$3
      while kill -0 "$owner" 2>/dev/null && [ -d "$dir" ]; do sleep 1; done
      if [ -d "$dir" ]; then exec "$script" stop "$dir"; fi
      kill -TERM $4 $5 $6 2>/dev/null; sleep 2; kill -KILL $4 $5 $6 2>/dev/null
    ' watcher "$dir" "$watch" "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" \
      "$(cat "$dir/pids/slurmd")" "$(cat "$dir/pids/slurmctld")" "$(cat "$dir/pids/munged")" \
      < /dev/null > /dev/null 2>&1 &
    echo $! > "$dir/pids/watcher"
  fi
  echo "SLURM_CONF=$dir/slurm.conf"
}

node_idle() {
  sinfo --noheader --nodes=qelnode --format=%T 2>/dev/null | grep -qx "idle"
}

# Waits up to 30 s for a check; a daemon that died or never passes stops the
# start, with its log, and everything started so far is ended.
wait_for() {
  local name=$1 dir=$2
  shift 2
  local pid i
  pid=$(cat "$dir/pids/$name")
  for ((i = 0; i < 300; i++)); do
    if "$@" > /dev/null 2>&1; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "farm-local-cluster.sh: $name did not come up; its log:" >&2
  cat "$dir/log/$name.out" "$dir/log/$name.log" 2>/dev/null | tail -n 30 >&2 || true
  stop_cluster "$dir"
  exit 1
}

[ $# -ge 2 ] || usage
action=$1 dir=$2
shift 2
case "$action" in
  start)
    watch=""
    while [ $# -gt 0 ]; do
      case "$1" in
        --watch) [ $# -ge 2 ] || usage; watch=$2; shift 2 ;;
        *) usage ;;
      esac
    done
    start_cluster "$dir" "$watch"
    ;;
  stop)
    [ $# -eq 0 ] || usage
    stop_cluster "$dir"
    ;;
  *) usage ;;
esac
