#!/usr/bin/env bash
# Renders the frames of a scene on a Slurm cluster as a job array: one task
# per chunk of frames, each running `qelhost render` on its frames. A frame
# renders the same on a node as on one machine, byte for byte, so the
# finished files are those one `qelhost render --frames` would have written.
# docs/farm.md says how to use it; the scene, its meshes, the module, qelhost
# and the output folder must be at the same paths on every node (a shared
# file system).
#
#   scripts/farm-slurm.sh [OPTIONS] SCENE -o PATTERN --frames LIST [-- RENDER OPTIONS]
#
# Options:
#   -o, --output PATTERN  the frames' file names, with #### or %04d for the frame
#   --frames LIST         FIRST-LAST, FIRST-LAST:STEP, single frames, or such
#                         items parted by commas (1,3,10-12), as render takes
#   --chunk N             frames per task (default 1)
#   --tasks N             at most N tasks instead, the frames spread evenly
#   --max-running N       at most N tasks running at once
#   --cpus N              cores per task (sbatch --cpus-per-task; render --threads)
#   --logs DIR            the tasks' logs and the job script (default: PATTERN's
#                         folder/farm-logs)
#   --name NAME           the job's name (default qelhost-render)
#   --qelhost PATH        qelhost on the nodes (default: on PATH, else build/qelhost)
#   --sbatch ARG          one more argument for sbatch (repeatable): a partition,
#                         an account, a time limit
#   --wait                wait for every task; then check that each frame was
#                         written and exit 1 if one was not
#   --dry-run             print the job script and the sbatch line only
# Everything after `--` goes to every `qelhost render` as it is (--spp, --size,
# --module, --exposure, ...).
#
# Prints the job id. Exit codes: 0 submitted (with --wait: every frame
# written); 1 a task failed (with --wait); 2 bad arguments.
set -euo pipefail

me=farm-slurm.sh
die() {
  echo "$me: $*" >&2
  exit 2
}

scene="" pattern="" frames="" chunk="" tasks="" max_running="" cpus="" logs="" name="qelhost-render"
qelhost="" wait=0 dry=0
sbatch_args=() render_args=()
need() { [ $# -ge 2 ] && [ -n "$2" ] || die "$1 needs a value"; }
while [ $# -gt 0 ]; do
  case "$1" in
    -o | --output) need "$@"; pattern=$2; shift 2 ;;
    --frames) need "$@"; frames=$2; shift 2 ;;
    --chunk) need "$@"; chunk=$2; shift 2 ;;
    --tasks) need "$@"; tasks=$2; shift 2 ;;
    --max-running) need "$@"; max_running=$2; shift 2 ;;
    --cpus) need "$@"; cpus=$2; shift 2 ;;
    --logs) need "$@"; logs=$2; shift 2 ;;
    --name) need "$@"; name=$2; shift 2 ;;
    --qelhost) need "$@"; qelhost=$2; shift 2 ;;
    --sbatch) need "$@"; sbatch_args+=("$2"); shift 2 ;;
    --wait) wait=1; shift ;;
    --dry-run) dry=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    --) shift; render_args=("$@"); break ;;
    -*) die "unknown option '$1' (--help lists them)" ;;
    *) [ -z "$scene" ] || die "one scene only, not also '$1'"; scene=$1; shift ;;
  esac
done
[ -n "$scene" ] || die "no scene given"
[ -n "$pattern" ] || die "no output pattern given (-o out_####.png)"
[ -n "$frames" ] || die "no frames given (--frames 1-100)"
[ -f "$scene" ] || die "$scene: no such file"
[ -n "$chunk" ] && [ -n "$tasks" ] && die "give --chunk or --tasks, not both"
positive() { [[ $2 =~ ^[1-9][0-9]{0,8}$ ]] || die "$1 expects a whole number from 1, got '$2'"; }
[ -z "$chunk" ] || positive --chunk "$chunk"
[ -z "$tasks" ] || positive --tasks "$tasks"
[ -z "$max_running" ] || positive --max-running "$max_running"
[ -z "$cpus" ] || positive --cpus "$cpus"
case "$pattern" in
  *'#'* | *%*d*) ;;
  *) die "output '$pattern' holds no frame number; write #### or %04d where it goes" ;;
esac

# The frames, in the order written: items FRAME, FIRST-LAST or FIRST-LAST:STEP.
# qelhost checks the rest (the range of a frame number, a frame listed twice)
# on every node; the farm refuses here what would fail there.
num() {
  local v=$1 sign=1
  if [ "${v:0:1}" = - ]; then sign=-1 v=${v#-}; fi
  echo $((sign * 10#$v))
}
list=()
IFS=',' read -r -a items <<< "$frames,"
[[ $frames != *,,* && $frames != ,* && $frames != *, ]] || die "--frames '$frames': an item is empty"
index=0
for item in "${items[@]}"; do
  index=$((index + 1))
  if [[ $item =~ ^(-?[0-9]{1,9})$ ]]; then
    list+=("$(num "$item")")
  elif [[ $item =~ ^(-?[0-9]{1,9})-(-?[0-9]{1,9})(:([0-9]{1,9}))?$ ]]; then
    a=${BASH_REMATCH[1]} b=${BASH_REMATCH[2]} s=${BASH_REMATCH[4]:-1}
    a=$(num "$a") b=$(num "$b") s=$((10#$s))
    ((s >= 1)) || die "--frames '$frames': item $index '$item': the step must be 1 or more"
    ((a <= b)) || die "--frames '$frames': item $index '$item' runs backwards (the first frame is after the last)"
    (((b - a) / s < 1000000)) || die "--frames '$frames': item $index '$item' holds a million frames or more"
    for ((f = a; f <= b; f += s)); do list+=("$f"); done
  else
    die "--frames '$frames': item $index '$item' is not a frame, FIRST-LAST or FIRST-LAST:STEP (e.g. 1-30:2)"
  fi
done
count=${#list[@]}
twice=$(printf '%s\n' "${list[@]}" | sort -n | uniq -d | head -n 1)
[ -z "$twice" ] || die "--frames '$frames': frame $twice comes twice"

# The chunks: --chunk frames each, or --tasks chunks of sizes as even as can be.
if [ -n "$tasks" ]; then
  ((tasks <= count)) || tasks=$count
else
  chunk=${chunk:-1}
  tasks=$(((count + chunk - 1) / chunk))
fi
chunks=()
for ((t = 0; t < tasks; t++)); do
  from=$((t * count / tasks)) to=$(((t + 1) * count / tasks))
  [ -z "$chunk" ] || { from=$((t * chunk)); to=$((from + chunk > count ? count : from + chunk)); }
  part=$(IFS=','; echo "${list[*]:from:to-from}")
  # A chunk of evenly spaced frames is written as a range.
  n=$((to - from))
  if ((n > 2)); then
    step=$((list[from + 1] - list[from])) even=1
    for ((i = from + 1; i < to; i++)); do
      ((list[i] - list[i - 1] == step)) || { even=0; break; }
    done
    if ((even && step > 0)); then
      part="${list[from]}-${list[to - 1]}"
      if ((step > 1)); then part+=":$step"; fi
    fi
  fi
  chunks+=("$part")
done

# Paths the nodes can follow from any working folder.
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
scene=$(absolute "$scene")
pattern=$(absolute "$pattern")
outdir=$(dirname "$pattern")
[ -d "$outdir" ] || die "$outdir: the output folder does not exist"
if [ -z "$qelhost" ]; then
  if command -v qelhost > /dev/null; then
    qelhost=$(command -v qelhost)
  else
    qelhost="$(cd "$(dirname "$0")/.." && pwd)/build/qelhost"
  fi
fi
qelhost=$(absolute "$qelhost")
[ -x "$qelhost" ] || die "$qelhost: no qelhost there (build it, or give --qelhost)"
logs=$(absolute "${logs:-$outdir/farm-logs}")
[[ $name =~ ^[A-Za-z0-9._-]+$ ]] || die "--name '$name': only letters, digits, '.', '_' and '-'"
[[ $logs != *[[:space:]%]* ]] || die "$logs: the log folder's path may hold no space or '%' (#SBATCH lines cannot carry them); give --logs"
mkdir -p "$logs"

quote() { if (($#)); then printf '%q ' "$@"; fi; }
job="$logs/$name.sbatch"
{
  echo "#!/usr/bin/env bash"
  echo "# Written by farm-slurm.sh: task i renders chunk i of the frames."
  echo "# Run again for chosen tasks with: sbatch --array=2,5 $(quote "$job")"
  echo "#SBATCH --job-name=$name"
  echo "#SBATCH --output=$logs/%x_%A_%a.jsonl"
  echo "#SBATCH --error=$logs/%x_%A_%a.log"
  if [ -n "$cpus" ]; then echo "#SBATCH --cpus-per-task=$cpus"; fi
  echo "set -euo pipefail"
  echo "chunks=($(quote "${chunks[@]}"))"
  echo "frames=\${chunks[\$SLURM_ARRAY_TASK_ID]}"
  echo "threads=()"
  echo "[ -z \"\${SLURM_CPUS_PER_TASK:-}\" ] || threads=(--threads \"\$SLURM_CPUS_PER_TASK\")"
  echo "echo \"task \$SLURM_ARRAY_TASK_ID on \$(hostname): frames \$frames\" >&2"
  echo "exec $(quote "$qelhost" render "$scene" -o "$pattern") --frames \"\$frames\" --json \"\${threads[@]}\" $(quote "${render_args[@]}")"
} > "$job"

array="0-$((tasks - 1))${max_running:+%$max_running}"
submit=(sbatch --parsable --array="$array" "${sbatch_args[@]}")
if ((dry)); then
  cat "$job"
  echo "$(quote "${submit[@]}" "$job")"
  exit 0
fi
command -v sbatch > /dev/null || die "sbatch is not installed (Slurm's client: scripts/deps.sh --farm)"

if ((wait)); then
  set +e
  jobid=$("${submit[@]}" --wait "$job")
  status=$?
  set -e
  jobid=${jobid%%;*}
else
  jobid=$("${submit[@]}" "$job")
  jobid=${jobid%%;*}
  echo "$jobid"
  echo "$me: job $jobid: $count frames in $tasks tasks; logs in $logs" >&2
  exit 0
fi
[ -n "$jobid" ] || { echo "$me: sbatch did not submit the job" >&2; exit 1; }
echo "$jobid"

# Every task's log ends with its closing line when all its frames were written.
failed=0 written=0
for ((t = 0; t < tasks; t++)); do
  log="$logs/${name}_${jobid}_$t.jsonl"
  n=$(grep -c '^{"event":"frame"' "$log" 2> /dev/null || true)
  written=$((written + ${n:-0}))
  if ! grep -q '^{"event":"done"' "$log" 2> /dev/null; then
    failed=$((failed + 1))
    echo "$me: task $t (frames ${chunks[t]}) did not finish; its log:" >&2
    tail -n 5 "$logs/${name}_${jobid}_$t.log" >&2 2> /dev/null || true
  fi
done
if ((failed)); then
  echo "$me: job $jobid: $failed of $tasks tasks failed, $written of $count frames written; logs in $logs" >&2
  exit 1
fi
if ((status != 0)); then
  echo "$me: job $jobid: sbatch --wait said $status though every task finished; logs in $logs" >&2
  exit 1
fi
echo "$me: job $jobid: $count frames in $tasks tasks; logs in $logs" >&2
