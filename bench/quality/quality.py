#!/usr/bin/env python3
"""Picture quality of velmo against FFmpeg's deinterlacers and the plain baselines, on interlaced
clips whose true frames are known (see scenes.py). Writes into OUT:

  results.md           field check, summary table, per-scene details, threshold sweep
  results.json         every number of results.md
  threshold-sweep.png  PSNR and switching rate against velmo's motion threshold
  crops-SCENE.png      the same region through the truth, weave, velmo linear and edge, yadif and bwdif

    quality.py --velmo build/linux/cli/velmo --out build/quality [--frames 44] [--docs docs]

Every single-rate method keeps the top field and is scored against P[2t], the picture of the top
field's time; the double-rate methods give a frame per field, the top field's first, and each is
scored against the picture of its own field. Before any score is trusted, each method runs on a clip whose fields are all different
photographs, and must be found to keep the top field."""

import argparse
import json
import math
import os
import sys
import time
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import methods  # noqa: E402
import metrics  # noqa: E402
import scenes  # noqa: E402

THRESHOLDS = list(range(0, 61, 5))   # the sweep's motion thresholds unless --thresholds
SWEEP_MODES = [("frame", "velmo frame-only (default)", []),
               ("frame-and-field", "velmo frame-and-field", ["--mode", "frame-and-field"])]
CROP_METHODS = ["truth", "weave", "velmo-linear", "velmo-edge", "yadif", "bwdif"]
CROP_LABELS = {"truth": "truth P[2t]", "weave": "input (woven)", "velmo-linear": "velmo linear",
               "velmo-edge": "velmo edge", "yadif": "yadif", "bwdif": "bwdif"}
# Scene: (frame, top row, left column, height, width) of the crop shown in the pictures.
CROPS = {"text-lines": (20, 130, 30, 96, 144),
         "ball": (20, 183, 176, 96, 144),
         "noisy-still": (20, 300, 250, 96, 144),
         "spokes": (20, 60, 330, 96, 144)}


def scored_frames(n):
    """The first two frames (no previous frame for velmo's frame differencing or for yadif) and
    the last one (no next field for yadif, bwdif, w3fdif) are left out of every score."""
    return list(range(2, n - 1)) if n >= 5 else list(range(n))


class Truth:
    """What every method of one scene is scored against."""

    def __init__(self, scene, frames):
        self.idx = scored_frames(scene.frames)
        self.inter = frames[self.idx]
        self.ref = metrics.luma(scene.fields[[2 * t for t in self.idx]])
        self.stats = metrics.reference_stats(self.ref)
        self.moving = np.stack([metrics.moving_mask(scene.clean, t) for t in self.idx])
        self.still = ~self.moving


def score_double_rate(scene, truth, out):
    """PSNR and SSIM on luma over the whole frame of a double-rate output: frame 2t against P[2t],
    frame 2t+1 against P[2t+1], over the same interlaced frames as the single-rate scores."""
    fields = [2 * t + k for t in truth.idx for k in (0, 1)]
    ref = metrics.luma(scene.fields[fields])
    y = metrics.luma(out[fields])
    result = {"psnr_all": metrics.psnr(y, ref)}
    for k, name in ((0, "first"), (1, "second")):
        result["psnr_" + name] = metrics.psnr(y[k::2], ref[k::2])
    result["ssim_all"] = float(metrics.ssim_map(y, metrics.reference_stats(ref)).mean())
    return result


def _regions(truth):
    return {"all": None, "still": truth.still, "moving": truth.moving}


def score(truth, out, with_ssim=True):
    """PSNR and SSIM on luma over the whole frame, the still and the moving pixels; the share
    of still pixels rebuilt and the switching rate between passed through and rebuilt."""
    out = out[truth.idx]
    y = metrics.luma(out)
    result = {}
    for region, mask in _regions(truth).items():
        result["psnr_" + region] = metrics.psnr(y, truth.ref, mask)
    if with_ssim:
        smap = metrics.ssim_map(y, truth.stats)
        for region, mask in _regions(truth).items():
            values = smap if mask is None else smap[mask]
            result["ssim_" + region] = float(values.mean()) if values.size else None
    passed = metrics.passed_through(out, truth.inter)
    still_count = np.count_nonzero(truth.still)
    result["rebuilt_still"] = (float(np.count_nonzero(~passed & truth.still) / still_count)
                               if still_count else None)
    result["switching"] = metrics.switching_rate(passed, truth.still)
    return result


def evaluate_scene(job):
    make, n, velmo, thresholds = job
    started = time.time()
    scene = make(n)
    frames = scenes.interlace(scene.fields)
    truth = Truth(scene, frames)
    res = {"name": scene.name, "title": scene.title, "frames": scene.frames,
           "scored": len(truth.idx),
           "moving_share": float(truth.moving.mean()), "methods": {}, "double_rate": {},
           "sweep": {}}
    crop = CROPS.get(scene.name)
    crops = {}
    if crop:
        t, y0, x0, h, w = crop
        t = min(t, scene.frames - 1)
        crops["truth"] = scene.fields[2 * t][y0:y0 + h, x0:x0 + w]
    for m in methods.METHODS:
        out = methods.run(m, frames, velmo)
        res["methods"][m.key] = score(truth, out)
        if crop and m.key in CROP_METHODS:
            crops[m.key] = out[t][y0:y0 + h, x0:x0 + w]
    for m in methods.DOUBLE_RATE_METHODS:
        res["double_rate"][m.key] = score_double_rate(scene, truth, methods.run(m, frames, velmo))
    for mode, _, args in SWEEP_MODES:
        rows = []
        for thr in thresholds:
            out = methods.run_velmo(velmo, methods.VELMO_TOP + args + ["--threshold", str(thr)],
                                    frames)
            rows.append(dict(threshold=thr, **score(truth, out, with_ssim=False)))
        res["sweep"][mode] = rows
    res["seconds"] = round(time.time() - started, 1)
    return res, crops


def field_check(velmo, n=6):
    """Which field each method keeps, on a clip whose every field is a different photograph:
    PSNR of output frames 1..n-2 against the top field's picture P[2t] and the bottom's P[2t+1]."""
    scene = scenes.field_check(n)
    frames = scenes.interlace(scene.fields)
    idx = list(range(1, n - 1))
    top = metrics.luma(scene.fields[[2 * t for t in idx]])
    bottom = metrics.luma(scene.fields[[2 * t + 1 for t in idx]])
    rows = []
    for m in methods.METHODS + [methods.VELMO_BOTTOM_UP]:
        y = metrics.luma(methods.run(m, frames, velmo)[idx])
        pt, pb = metrics.psnr(y, top), metrics.psnr(y, bottom)
        kept = "top" if pt > pb + 6 else "bottom" if pb > pt + 6 else "both/neither"
        rows.append({"method": m.key, "label": m.label, "psnr_top": pt, "psnr_bottom": pb,
                     "kept": kept})
    # Double rate: the frames of the top field first, then those of the bottom field.
    for m in methods.DOUBLE_RATE_METHODS:
        out = methods.run(m, frames, velmo)
        first = metrics.luma(out[[2 * t for t in idx]])
        second = metrics.luma(out[[2 * t + 1 for t in idx]])
        p = [[metrics.psnr(y, ref) for ref in (top, bottom)] for y in (first, second)]
        ok = p[0][0] > p[0][1] + 6 and p[1][1] > p[1][0] + 6
        rows.append({"method": m.key, "label": m.label, "psnr_top": p[0][0], "psnr_bottom": p[1][1],
                     "kept": "top, then bottom" if ok else "not in field order"})
    return rows


def expected_field(key):
    if key in (m.key for m in methods.DOUBLE_RATE_METHODS):
        return "top, then bottom"
    if key == "velmo-bottom-up":
        return "bottom"
    if key in ("weave", "velmo-blend"):
        return "both/neither"
    return "top"


# ---- output -------------------------------------------------------------------------------

def fmt_db(v):
    if v is None:
        return "–"
    return "exact" if math.isinf(v) else f"{v:.2f}"


def fmt_ssim(v):
    return "–" if v is None else f"{v:.4f}"


def fmt_pct(v):
    if v is None:
        return "–"
    return f"{100 * v:.3f} %" if v < 0.01 else f"{100 * v:.1f} %"


def mean_db(values):
    finite = [v for v in values if v is not None and not math.isinf(v)]
    return sum(finite) / len(finite) if len(finite) == len(values) and finite else None


def markdown(check, results, n, thresholds, seconds):
    out = []
    labels = {m.key: m.label
              for m in methods.METHODS + [methods.VELMO_BOTTOM_UP] + methods.DOUBLE_RATE_METHODS}
    out.append("# Picture quality: velmo against FFmpeg's deinterlacers\n")
    out.append(f"{n} interlaced 720 x 480 frames a scene, frames 2 to {n - 2} scored; "
               f"luma PSNR (dB) and SSIM against the true picture of the kept field. "
               f"Run time {seconds:.0f} s.\n")
    out.append("## Field check (every field a different photograph)\n")
    out.append("Double rate: the first frame of each pair against the top field's picture, the "
               "second against the bottom field's.\n")
    out.append("| method | PSNR vs top field's picture | vs bottom field's | keeps |")
    out.append("|---|---|---|---|")
    for r in check:
        out.append(f"| {r['label']} | {fmt_db(r['psnr_top'])} | {fmt_db(r['psnr_bottom'])} | "
                   f"{r['kept']} |")
    out.append("")
    names = [r["name"] for r in results]
    out.append("## Summary: PSNR over the whole frame (dB), SSIM averaged over the scenes\n")
    out.append("| method | " + " | ".join(names) + " | mean PSNR | mean SSIM | "
               "noisy still: switching |")
    out.append("|---|" + "---|" * (len(names) + 3))
    for m in methods.METHODS:
        ps = [r["methods"][m.key]["psnr_all"] for r in results]
        ss = [r["methods"][m.key]["ssim_all"] for r in results]
        noisy = [r for r in results if r["name"] == "noisy-still"]
        sw = noisy[0]["methods"][m.key]["switching"] if noisy else None
        out.append(f"| {labels[m.key]} | " + " | ".join(fmt_db(p) for p in ps) +
                   f" | {fmt_db(mean_db(ps))} | {fmt_ssim(sum(ss) / len(ss))} | {fmt_pct(sw)} |")
    out.append("")
    out.append("## Double rate: a frame per field, each against its own field's picture; "
               "PSNR over the whole frame (dB)\n")
    out.append("| method | " + " | ".join(names) + " | mean PSNR | mean SSIM | "
               "mean PSNR, first field's frames | second field's |")
    out.append("|---|" + "---|" * (len(names) + 4))
    for m in methods.DOUBLE_RATE_METHODS:
        d = [r["double_rate"][m.key] for r in results]
        ps = [x["psnr_all"] for x in d]
        out.append(f"| {labels[m.key]} | " + " | ".join(fmt_db(p) for p in ps) +
                   f" | {fmt_db(mean_db(ps))} | {fmt_ssim(sum(x['ssim_all'] for x in d) / len(d))} | "
                   f"{fmt_db(mean_db([x['psnr_first'] for x in d]))} | "
                   f"{fmt_db(mean_db([x['psnr_second'] for x in d]))} |")
    out.append("")
    for r in results:
        out.append(f"## {r['name']}: {r['title']}\n")
        out.append(f"Moving pixels: {100 * r['moving_share']:.1f} % of the scored frames. "
                   f"Scene time {r['seconds']} s.\n")
        out.append("| method | PSNR all | still | moving | SSIM all | still | moving | "
                   "still pixels rebuilt | switching |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for m in methods.METHODS:
            s = r["methods"][m.key]
            out.append(f"| {labels[m.key]} | {fmt_db(s['psnr_all'])} | {fmt_db(s['psnr_still'])} | "
                       f"{fmt_db(s['psnr_moving'])} | {fmt_ssim(s['ssim_all'])} | "
                       f"{fmt_ssim(s['ssim_still'])} | {fmt_ssim(s['ssim_moving'])} | "
                       f"{fmt_pct(s['rebuilt_still'])} | {fmt_pct(s['switching'])} |")
        out.append("")
    out.append("## Threshold sweep: PSNR over the whole frame (dB); noisy still: switching\n")
    for mode, label, _ in SWEEP_MODES:
        out.append(f"### {label}\n")
        out.append("| threshold | " + " | ".join(names) + " | noisy still: switching |")
        out.append("|---|" + "---|" * (len(names) + 1))
        for i, thr in enumerate(thresholds):
            noisy = [r for r in results if r["name"] == "noisy-still"]
            sw = noisy[0]["sweep"][mode][i]["switching"] if noisy else None
            out.append(f"| {thr} | " + " | ".join(fmt_db(r["sweep"][mode][i]["psnr_all"])
                                                  for r in results) + f" | {fmt_pct(sw)} |")
        out.append("")
    return "\n".join(out)


def plot_sweep(results, thresholds, path, dpi):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(10, 4), gridspec_kw={"width_ratios": [3, 2]})
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for i, r in enumerate(results):
        c = colours[i % len(colours)]
        for (mode, _, _), style in zip(SWEEP_MODES, ["-", "--"]):
            ys = [row["psnr_all"] for row in r["sweep"][mode]]
            ax1.plot(thresholds, ys, style, color=c, marker="o" if style == "-" else None,
                     markersize=3, label=r["name"] if style == "-" else None)
        bw = r["methods"]["bwdif"]["psnr_all"]
        ax1.plot([thresholds[-1] + 4], [bw], marker="<", color=c, markersize=7)
    ax1.axvline(15, color="grey", linewidth=0.8, linestyle=":")
    ax1.set_xlabel("motion threshold")
    ax1.set_ylabel("luma PSNR, whole frame (dB)")
    ax1.set_title("solid: frame-only (default); dashed: frame-and-field;\n◀ FFmpeg bwdif",
                  fontsize=9)
    ax1.legend(fontsize=8, loc="center")
    ax1.grid(alpha=0.3)
    noisy = [r for r in results if r["name"] == "noisy-still"]
    if noisy:
        r = noisy[0]
        for (mode, label, _), style in zip(SWEEP_MODES, ["-", "--"]):
            sw = [100 * (row["switching"] or 0.0) for row in r["sweep"][mode]]
            ax2.plot(thresholds, sw, style, color="k", marker="o" if style == "-" else None,
                         markersize=3, label=label.replace("velmo ", ""))
        ax2.set_yscale("symlog", linthresh=0.01)
        ax2.set_ylim(bottom=0)
        ax2.axvline(15, color="grey", linewidth=0.8, linestyle=":")
        ax2.set_xlabel("motion threshold")
        ax2.set_ylabel("still pixels switching per frame (%)")
        ax2.set_title("noisy still scene: flicker between\npassed through and rebuilt", fontsize=9)
        ax2.legend(fontsize=8)
        ax2.grid(alpha=0.3, which="both")
    fig.tight_layout()
    fig.savefig(path, dpi=dpi, metadata={"Software": None})
    plt.close(fig)


def crop_picture(rows, path, scale=2):
    """One row per scene: the same region through the truth, the input and each method, every
    pixel shown as a scale x scale block, labelled above."""
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    gap, label_h = 6, 18
    h = max(c["truth"].shape[0] for _, c in rows) * scale
    w = max(c["truth"].shape[1] for _, c in rows) * scale
    width = len(CROP_METHODS) * (w + gap) - gap
    height = len(rows) * (h + label_h + gap)
    fig = Figure(figsize=(width / 100, height / 100), dpi=100, facecolor="white")
    FigureCanvasAgg(fig)
    for r, (name, crops) in enumerate(rows):
        top = height - (r + 1) * (h + label_h + gap) + gap
        for i, key in enumerate(CROP_METHODS):
            rgb = crops[key][..., 2::-1]
            big = np.repeat(np.repeat(rgb, scale, axis=0), scale, axis=1)
            x = i * (w + gap)
            fig.figimage(big, xo=x, yo=top, origin="upper")
            fig.text((x + 2) / width, (top + h + 3) / height, f"{CROP_LABELS[key]} · {name}",
                     fontsize=8, va="bottom")
    fig.savefig(path, dpi=100, facecolor="white", metadata={"Software": None})


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velmo", required=True, help="the velmo program")
    ap.add_argument("--out", required=True, help="folder for the results")
    ap.add_argument("--frames", type=int, default=44, help="interlaced frames a scene (44)")
    ap.add_argument("--scenes", help="comma-separated scene names (default all)")
    ap.add_argument("--jobs", type=int, default=2, help="scenes evaluated at once (2)")
    ap.add_argument("--thresholds", default=",".join(map(str, THRESHOLDS)),
                    help="motion thresholds of the sweep (0,5,...,60)")
    ap.add_argument("--docs", help="also write the README's pictures, quality-sweep.png and "
                    "quality-crops.png, into this folder and its help/ folder")
    a = ap.parse_args()
    started = time.time()
    os.makedirs(a.out, exist_ok=True)
    velmo = os.path.abspath(a.velmo)

    check = field_check(velmo)
    wrong = [r for r in check if r["kept"] != expected_field(r["method"])]
    for r in check:
        print(f"field check: {r['method']:16s} top {fmt_db(r['psnr_top']):>6s} dB, "
              f"bottom {fmt_db(r['psnr_bottom']):>6s} dB: keeps {r['kept']}")
    if wrong:
        raise SystemExit("quality: " + ", ".join(r["method"] for r in wrong) +
                         " did not keep the expected field; no score would be fair")

    names = a.scenes.split(",") if a.scenes else list(scenes.SCENES)
    unknown = [n for n in names if n not in scenes.SCENES]
    if unknown:
        raise SystemExit(f"quality: unknown scene {unknown[0]}; scenes: {', '.join(scenes.SCENES)}")
    thresholds = [int(v) for v in a.thresholds.split(",")]
    jobs = [(scenes.SCENES[n], a.frames, velmo, thresholds) for n in names]
    with Pool(max(1, min(a.jobs, len(jobs)))) as pool:
        done = pool.map(evaluate_scene, jobs)
    results = [r for r, _ in done]
    crop_rows = [(r["name"], c) for r, c in done if c]
    seconds = time.time() - started

    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"frames": a.frames, "thresholds": thresholds, "field_check": check,
                   "scenes": results}, f, indent=1,
                  default=lambda v: None)
    md = markdown(check, results, a.frames, thresholds, seconds)
    with open(os.path.join(a.out, "results.md"), "w") as f:
        f.write(md + "\n")
    plot_sweep(results, thresholds, os.path.join(a.out, "threshold-sweep.png"), dpi=100)
    for name, crops in crop_rows:
        crop_picture([(name, crops)], os.path.join(a.out, f"crops-{name}.png"))
    if a.docs:
        # The README's pictures, and the same files beside the help page when there is one.
        rows = dict(crop_rows)
        folders = [a.docs]
        if os.path.isdir(os.path.join(a.docs, "help")):
            folders.append(os.path.join(a.docs, "help"))
        for folder in folders:
            os.makedirs(folder, exist_ok=True)
            plot_sweep(results, thresholds, os.path.join(folder, "quality-sweep.png"), dpi=80)
            crop_picture([(n, rows[n]) for n in ("text-lines", "ball", "spokes") if n in rows],
                         os.path.join(folder, "quality-crops.png"))
    print(md)
    print(f"quality: results in {a.out} ({seconds:.0f} s)")


if __name__ == "__main__":
    main()
