#!/usr/bin/env bash
# The ad-filter engine against @ghostery/adblocker on the same lists and the
# same request stream: both figures, the ratios, and the agreement of their
# block/allow verdicts with the disagreements classified by request type and
# by which engine blocked. Run from the repository root after a build.
set -euo pipefail
data=${BRISEL_DATA_DIR:-../shared/data}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 bench/adfilter_requests.py "$data" "$tmp/requests.tsv" "${1:-100000}"
BRISEL_DATA_DIR=$data ./build/bench/adfilter_bench "$tmp/requests.tsv" "$tmp/ours.txt" | tee "$tmp/ours.out"
echo "--- @ghostery/adblocker"
(cd bench/peer && BRISEL_DATA_DIR=$(cd ../.. && realpath "$data") node --expose-gc driver.mjs "$tmp/requests.tsv" "$tmp/theirs.txt") | tee "$tmp/theirs.out"
echo "--- ratios (ours / theirs; below 1 is better)"
python3 - "$tmp" <<'PY'
import re, sys, collections
d = sys.argv[1]
def figs(name):
    t = open(f"{d}/{name}.out").read()
    f = {"build": float(re.search(r"build\s+([\d.]+) ms", t).group(1)),
         "memory": float(re.search(r"memory\s+([\d.]+) MiB", t).group(1))}
    for what in ("Match", "HostBlocked", "Cosmetic"):
        m = re.search(what + r"\s+n=\d+ median ([\d.]+) us\s+p99 ([\d.]+) us", t)
        f[what + " median"], f[what + " p99"] = float(m.group(1)), float(m.group(2))
    return f
o, t = figs("ours"), figs("theirs")
for k in o:
    print(f"{k:20s} {o[k] / t[k]:.2f}")
ours = open(f"{d}/ours.txt").read().split()
theirs = open(f"{d}/theirs.txt").read().split()
reqs = [l.split("\t") for l in open(f"{d}/requests.tsv").read().splitlines()]
diff = collections.Counter()
for a, b, r in zip(ours, theirs, reqs):
    if a != b:
        diff[("only ours blocks" if a == "1" else "only theirs blocks", r[2])] += 1
agree = len(ours) - sum(diff.values())
print(f"verdicts agree on {agree} of {len(ours)} requests ({100 * agree / len(ours):.2f}%)")
for (who, typ), n in diff.most_common():
    print(f"  {who}, {typ}: {n}")
PY
